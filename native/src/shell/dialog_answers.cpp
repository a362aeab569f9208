// Native dialogs answered from a script (HOMILUX_DIALOG_ANSWERS) instead of a person.
#include "shell/dialog_answers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "util/files.h"

namespace hx::shell {

namespace {

// A scripted failure: {"error": text}. An error that is not text still fails, with its JSON.
std::optional<std::string> scripted_error(const Json& a) {
  if (!a.is_object()) return std::nullopt;
  auto it = a.find("error");
  if (it == a.end()) return std::nullopt;
  return it->is_string() ? it->get<std::string>() : json::dump(*it);
}

// The answers file's lock (flock on FILE.lock), held from the read to the write back. A test
// queueing an answer while a dialog takes one does the same read and write; without the lock
// either could write over the other, and a queued answer would be lost or given twice.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& file)
      : fd_(::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    // Without a lock file (a folder that cannot be written) the answers go unlocked.
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

}  // namespace

DialogAnswers::DialogAnswers(const Json& answers) {
  if (answers.is_array())
    for (const auto& a : answers) answers_.push_back(a);
}

DialogAnswers::DialogAnswers(DialogAnswers&& other) noexcept {
  std::lock_guard lock(other.mu_);
  file_ = std::move(other.file_);
  answers_ = std::move(other.answers_);
}

DialogAnswers& DialogAnswers::operator=(DialogAnswers&& other) noexcept {
  if (this != &other) {
    std::scoped_lock lock(mu_, other.mu_);
    file_ = std::move(other.file_);
    answers_ = std::move(other.answers_);
  }
  return *this;
}

DialogAnswers DialogAnswers::from_text(std::string_view script) {
  DialogAnswers out;
  if (script.starts_with('@')) {
    out.file_ = std::filesystem::path(std::string(script.substr(1)));
    return out;
  }
  auto parsed = json::parse(script);
  if (parsed && parsed->is_array()) return DialogAnswers(*parsed);
  std::fprintf(stderr, "HOMILUX_DIALOG_ANSWERS is neither a JSON array nor @FILE; every dialog is dismissed\n");
  return out;
}

DialogAnswers DialogAnswers::from_env() {
  const char* v = std::getenv("HOMILUX_DIALOG_ANSWERS");
  if (!v || !*v) return DialogAnswers();
  return from_text(v);
}

void DialogAnswers::add(Json answer) {
  std::lock_guard lock(mu_);
  if (file_) {
    FileLock locked(*file_);
    Json queued = Json::array();
    if (auto text = files::read_file(*file_))
      if (auto parsed = json::parse(*text); parsed && parsed->is_array()) queued = std::move(parsed).value();
    queued.push_back(std::move(answer));
    (void)files::replace_file(*file_, json::dump(queued));
    return;
  }
  answers_.push_back(std::move(answer));
}

Json DialogAnswers::next() {
  std::lock_guard lock(mu_);
  if (file_) {
    // Read at each dialog, so answers queued meanwhile count; a file that is missing or holds
    // no array dismisses the dialog.
    FileLock locked(*file_);
    auto text = files::read_file(*file_);
    if (!text) return nullptr;
    auto parsed = json::parse(*text);
    if (!parsed || !parsed->is_array() || parsed->empty()) return nullptr;
    Json first = (*parsed)[0];
    parsed->erase(parsed->begin());
    (void)files::replace_file(*file_, json::dump(*parsed));
    return first;
  }
  if (answers_.empty()) return nullptr;
  Json first = std::move(answers_.front());
  answers_.pop_front();
  return first;
}

Result<std::optional<std::filesystem::path>> DialogAnswers::path() {
  Json a = next();
  if (auto error = scripted_error(a)) return fail(*error);
  if (a.is_string()) return std::optional<std::filesystem::path>(a.get<std::string>());
  return std::optional<std::filesystem::path>{};
}

Result<bool> DialogAnswers::yes_no() {
  Json a = next();
  if (auto error = scripted_error(a)) return fail(*error);
  return a.is_boolean() && a.get<bool>();
}

}  // namespace hx::shell
