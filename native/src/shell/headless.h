#pragma once
// An application handle without a window, for the command harness and the tests: folders from
// the XDG variables, dialogs answered from a script, events recorded (and optionally printed).

#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "app.h"
#include "shell/dialog_answers.h"

namespace hx::shell {

struct DialogRequest {
  std::string kind;  // "open", "folder", "save", "ask"
  std::string title;
  std::optional<FileFilter> filter;
  std::string proposed_name;  // save dialogs
  std::string message;        // message dialogs
};

struct RecordedEvent {
  std::string name;
  Json payload;
};

class HeadlessApp : public App {
 public:
  // Dialogs are answered from `dialog_answers` (see DialogAnswers): a JSON array of answers
  // taken in order, or DialogAnswers::from_env() for HOMILUX_DIALOG_ANSWERS.
  explicit HeadlessApp(Json dialog_answers = Json::array());
  explicit HeadlessApp(DialogAnswers dialog_answers);

  Result<std::filesystem::path> config_dir() override;
  Result<std::filesystem::path> data_dir() override;
  Result<std::filesystem::path> cache_root() override;
  std::optional<std::filesystem::path> resource_dir() override;
  std::optional<std::filesystem::path> video_dir() override;

  Result<std::optional<std::filesystem::path>> open_file(std::string_view title,
                                                         const FileFilter& filter) override;
  Result<std::optional<std::filesystem::path>> pick_folder(std::string_view title) override;
  Result<std::optional<std::filesystem::path>> save_file(std::string_view title,
                                                         const FileFilter& filter,
                                                         std::string_view proposed_name) override;
  Result<bool> ask(std::string_view title, std::string_view message, std::string_view ok_label,
                   std::string_view cancel_label) override;

  void emit(EventName event, const Json& payload) override;
  Status allow_asset(const std::filesystem::path& file) override;
  Status reveal(const std::filesystem::path& file) override;

  Result<std::optional<std::string>> secret_get() override;
  Status secret_set(std::string_view value) override;
  Result<bool> secret_delete() override;

  // Test access.
  void add_answer(Json answer);
  std::vector<DialogRequest> dialogs() const;
  std::vector<RecordedEvent> events() const;
  std::vector<RecordedEvent> events_named(std::string_view name) const;
  std::set<std::filesystem::path> granted() const;
  std::vector<std::filesystem::path> revealed() const;
  // Called for every event as it is sent (the harness prints them).
  void on_event(std::function<void(const RecordedEvent&)> sink);

 private:
  Result<std::optional<std::filesystem::path>> answer_path(DialogRequest req);
  void note(DialogRequest req);

  mutable std::mutex mu_;
  DialogAnswers answers_;
  std::vector<DialogRequest> dialogs_;
  std::vector<RecordedEvent> events_;
  std::set<std::filesystem::path> granted_;
  std::vector<std::filesystem::path> revealed_;
  std::optional<std::string> secret_;
  std::function<void(const RecordedEvent&)> sink_;
};

}  // namespace hx::shell
