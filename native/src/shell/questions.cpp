// One question at a time: the questions waiting for the one on the screen.
#include "shell/questions.h"

#include <deque>
#include <memory>

namespace hx::shell {

namespace {

bool showing = false;
std::deque<std::function<void(QuestionDone)>> waiting;

void show_next();

void show(std::function<void(QuestionDone)> question) {
  showing = true;
  auto answered = std::make_shared<bool>(false);
  question([answered] {
    if (*answered) return;
    *answered = true;
    show_next();
  });
}

void show_next() {
  if (waiting.empty()) {
    showing = false;
    return;
  }
  auto next = std::move(waiting.front());
  waiting.pop_front();
  show(std::move(next));
}

}  // namespace

void in_turn(std::function<void(QuestionDone)> question) {
  if (showing) waiting.push_back(std::move(question));
  else show(std::move(question));
}

bool question_open() { return showing; }

}  // namespace hx::shell
