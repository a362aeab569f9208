// An application handle without a window, for the command harness and the tests.
#include "shell/headless.h"

#include <cstdlib>

#include "util/folders.h"
#include "shell/secrets.h"

namespace hx::shell {

HeadlessApp::HeadlessApp(Json dialog_answers) : answers_(dialog_answers) {}

HeadlessApp::HeadlessApp(DialogAnswers dialog_answers) : answers_(std::move(dialog_answers)) {}

Result<std::filesystem::path> HeadlessApp::config_dir() { return folders::xdg_config_dir(kAppIdentifier); }
Result<std::filesystem::path> HeadlessApp::data_dir() { return folders::xdg_config_dir(kAppIdentifier); }
Result<std::filesystem::path> HeadlessApp::cache_root() { return folders::xdg_cache_dir(kAppIdentifier); }

std::optional<std::filesystem::path> HeadlessApp::resource_dir() {
  // A set, non-empty HOMILUX_RESOURCE_DIR wins; an empty value counts as unset, and the folder of
  // the running executable is used instead.
  if (const char* v = std::getenv("HOMILUX_RESOURCE_DIR"); v && *v) return std::filesystem::path(v);
  return folders::executable_dir();
}

std::optional<std::filesystem::path> HeadlessApp::video_dir() {
  // Only the variable is read: unset or empty gives no video folder at all, with no default under
  // the home folder.
  if (const char* v = std::getenv("XDG_VIDEOS_DIR"); v && *v) return std::filesystem::path(v);
  return std::nullopt;
}

void HeadlessApp::note(DialogRequest req) {
  // Requests are kept in arrival order under mu_, so dialogs() called from another thread sees a
  // whole list.
  std::lock_guard lock(mu_);
  dialogs_.push_back(std::move(req));
}

Result<std::optional<std::filesystem::path>> HeadlessApp::answer_path(DialogRequest req) {
  // The request is recorded before the answer is taken, so it shows in dialogs() even when taking
  // the answer fails.
  note(std::move(req));
  return answers_.path();
}

Result<std::optional<std::filesystem::path>> HeadlessApp::open_file(std::string_view title,
                                                                    const FileFilter& filter) {
  // The two empty strings are proposed_name and message, which an open dialog does not have.
  return answer_path({"open", std::string(title), filter, "", ""});
}

Result<std::optional<std::filesystem::path>> HeadlessApp::pick_folder(std::string_view title) {
  return answer_path({"folder", std::string(title), std::nullopt, "", ""});
}

Result<std::optional<std::filesystem::path>> HeadlessApp::save_file(std::string_view title,
                                                                    const FileFilter& filter,
                                                                    std::string_view proposed) {
  return answer_path({"save", std::string(title), filter, std::string(proposed), ""});
}

Result<bool> HeadlessApp::ask(std::string_view title, std::string_view message,
                              std::string_view, std::string_view) {
  // The button labels are not recorded; the answer comes from the same script as the path dialogs'
  // answers.
  note({"ask", std::string(title), std::nullopt, "", std::string(message)});
  return answers_.yes_no();
}

void HeadlessApp::emit(EventName event, const Json& payload) {
  // The event is stored and the sink copied under the lock, but the sink runs after the lock is
  // released: a sink that calls events() or on_event() would otherwise block on the same
  // non-recursive mutex.
  RecordedEvent e{std::string(event.name()), payload};
  std::function<void(const RecordedEvent&)> sink;
  {
    std::lock_guard lock(mu_);
    events_.push_back(e);
    sink = sink_;
  }
  if (sink) sink(e);
}

Status HeadlessApp::allow_asset(const std::filesystem::path& file) {
  std::lock_guard lock(mu_);
  // A set, so granting the same file twice leaves one entry, unlike revealed_, which keeps every
  // call in order.
  granted_.insert(file);
  return ok();
}

Status HeadlessApp::reveal(const std::filesystem::path& file) {
  std::lock_guard lock(mu_);
  revealed_.push_back(file);
  return ok();
}

// HOMILUX_SECRETS=system makes the harness and the tests use the real credential store (the
// Secret Service) instead of the in-memory item.
static bool system_secrets() {
  // Read on every call, so the variable can change between calls; any value but exactly "system"
  // keeps the in-memory item.
  const char* v = std::getenv("HOMILUX_SECRETS");
  return v && std::string_view(v) == "system";
}

Result<std::optional<std::string>> HeadlessApp::secret_get() {
  if (system_secrets()) return secret_lookup();
  std::lock_guard lock(mu_);
  return secret_;
}

Status HeadlessApp::secret_set(std::string_view value) {
  if (system_secrets()) return secret_store(value);
  std::lock_guard lock(mu_);
  secret_ = std::string(value);
  return ok();
}

Result<bool> HeadlessApp::secret_delete() {
  if (system_secrets()) return secret_clear();
  std::lock_guard lock(mu_);
  // Reports whether there was a value: deleting twice gives true, then false.
  bool had = secret_.has_value();
  secret_.reset();
  return had;
}

void HeadlessApp::add_answer(Json answer) { answers_.add(std::move(answer)); }

std::vector<DialogRequest> HeadlessApp::dialogs() const {
  // Copies are returned so the caller can read them while other threads keep recording.
  std::lock_guard lock(mu_);
  return dialogs_;
}

std::vector<RecordedEvent> HeadlessApp::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<RecordedEvent> HeadlessApp::events_named(std::string_view name) const {
  std::lock_guard lock(mu_);
  std::vector<RecordedEvent> out;
  // Exact name match, in the order the events were sent.
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

std::set<std::filesystem::path> HeadlessApp::granted() const {
  std::lock_guard lock(mu_);
  return granted_;
}

std::vector<std::filesystem::path> HeadlessApp::revealed() const {
  std::lock_guard lock(mu_);
  return revealed_;
}

void HeadlessApp::on_event(std::function<void(const RecordedEvent&)> sink) {
  std::lock_guard lock(mu_);
  sink_ = std::move(sink);
}

}  // namespace hx::shell
