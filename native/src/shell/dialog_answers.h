#pragma once
// Native dialogs answered from a script instead of a person: the window under --automation
// (the page tests) and the command harness read the same HOMILUX_DIALOG_ANSWERS.
//
// The script is a JSON array of answers, taken in order: a text is the chosen path, null
// dismisses, true/false answers a message dialog, {"error": "..."} makes the dialog fail. Or
// "@FILE": the file FILE holds such an array and is read again at each dialog, the answer taken
// written back without it, so a test can queue answers while the application runs. The read
// and the write back happen under an exclusive flock of FILE.lock; a test that changes FILE
// under the same lock never loses an answer to a dialog taking one at that moment. With no
// answer left a file dialog is dismissed and a message dialog answers false.

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace hx::shell {

class DialogAnswers {
 public:
  // No answers: every dialog is dismissed.
  DialogAnswers() = default;
  // The answers of a JSON array; any other value gives none.
  explicit DialogAnswers(const Json& answers);
  // The script as HOMILUX_DIALOG_ANSWERS gives it: a JSON array, or "@FILE". Text that is
  // neither gives no answers, and says so on standard error.
  static DialogAnswers from_text(std::string_view script);
  // From HOMILUX_DIALOG_ANSWERS; none when it is not set.
  static DialogAnswers from_env();

  DialogAnswers(DialogAnswers&& other) noexcept;
  DialogAnswers& operator=(DialogAnswers&& other) noexcept;

  // Queues one more answer after the others (a script read from a file takes it there).
  void add(Json answer);

  // The answer of a file dialog: the chosen path, none when dismissed, or the scripted failure.
  Result<std::optional<std::filesystem::path>> path();
  // The answer of a message dialog: whether the first button was pressed, or the scripted
  // failure.
  Result<bool> yes_no();

 private:
  // The next answer; null when none is left.
  Json next();

  std::mutex mu_;
  std::optional<std::filesystem::path> file_;
  std::deque<Json> answers_;
};

}  // namespace hx::shell
