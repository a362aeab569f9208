#pragma once
// One question at a time: the window's native questions (the close guard's, the page's alerts
// and questions, a file about to be replaced) are shown one after another, never over each other.
// Main thread only.

#include <functional>

namespace hx::shell {

// Called once by a question that has been answered (its dialog gone): the next one is shown.
using QuestionDone = std::function<void()>;

// Shows a question now when none is open, else once those before it have been answered. `show`
// puts it on the screen and calls its QuestionDone when it is answered.
void in_turn(std::function<void(QuestionDone)> show);

// True while a question is open or waiting for its turn.
bool question_open();

}  // namespace hx::shell
