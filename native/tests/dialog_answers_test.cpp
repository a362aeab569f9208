// Scripted dialog answers, as the window under --automation and the command harness read them.

#include "shell/dialog_answers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace hx::shell {
namespace {

// What one dialog made of one answer: "path:...", "dismissed", "yes", "no" or "error:...".
std::string file_dialog(DialogAnswers& answers) {
  auto r = answers.path();
  if (!r) return "error:" + r.error();
  return *r ? "path:" + (*r)->string() : "dismissed";
}
std::string question(DialogAnswers& answers) {
  auto r = answers.yes_no();
  if (!r) return "error:" + r.error();
  return *r ? "yes" : "no";
}

TEST(DialogAnswers, AnswersAreTakenInOrderByKind) {
  struct Case {
    std::string answer;
    std::string file_dialog;
    std::string question;
  } cases[] = {
      {R"("/videos/sermon.mp4")", "path:/videos/sermon.mp4", "no"},
      {"null", "dismissed", "no"},
      {"true", "dismissed", "yes"},
      {"false", "dismissed", "no"},
      {R"({"error":"The portal is gone"})", "error:The portal is gone", "error:The portal is gone"},
      {R"({"error":5})", "error:5", "error:5"},
      {R"({"path":"/x"})", "dismissed", "no"},
  };
  for (const auto& c : cases) {
    auto script = "[" + c.answer + "," + c.answer + "]";
    DialogAnswers from_array(json::parse(script).value());
    EXPECT_EQ(file_dialog(from_array), c.file_dialog) << c.answer;
    EXPECT_EQ(question(from_array), c.question) << c.answer;
    // None left: dismissed, and no.
    EXPECT_EQ(file_dialog(from_array), "dismissed");
    EXPECT_EQ(question(from_array), "no");
    DialogAnswers from_text = DialogAnswers::from_text(script);
    EXPECT_EQ(file_dialog(from_text), c.file_dialog) << c.answer;
  }
  // Text that is no array gives no answers at all.
  for (std::string text : {"", "not json", R"({"a":1})", R"("/videos/a.mp4")"}) {
    DialogAnswers answers = DialogAnswers::from_text(text);
    EXPECT_EQ(file_dialog(answers), "dismissed") << text;
  }
}

// "@FILE": the file is read at each dialog, so answers queued after start count, and each
// answer taken is removed from it.
TEST(DialogAnswers, AFileIsReadAgainAtEachDialog) {
  test::TempDir dir;
  const auto file = dir / "answers.json";
  DialogAnswers answers = DialogAnswers::from_text("@" + file.string());
  EXPECT_EQ(file_dialog(answers), "dismissed");  // no file yet
  test::write_file(file, R"(["/a.mp4", true])");
  EXPECT_EQ(file_dialog(answers), "path:/a.mp4");
  EXPECT_EQ(test::read_file(file), "[true]");
  test::write_file(file, R"([true, null, "/b.mp4"])");
  EXPECT_EQ(question(answers), "yes");
  EXPECT_EQ(file_dialog(answers), "dismissed");
  answers.add("/c.mp4");
  EXPECT_EQ(test::read_file(file), R"(["/b.mp4","/c.mp4"])");
  EXPECT_EQ(file_dialog(answers), "path:/b.mp4");
  EXPECT_EQ(file_dialog(answers), "path:/c.mp4");
  EXPECT_EQ(file_dialog(answers), "dismissed");
  test::write_file(file, "not json");
  EXPECT_EQ(file_dialog(answers), "dismissed");
}

// A test queues answers into the file while the application takes them, each side reading the
// file and writing it back: under the lock of FILE.lock neither writes over the other, so every
// answer queued is taken once, in order, however the two interleave.
TEST(DialogAnswers, AnswersQueuedWhileOthersAreTakenAreNeverLost) {
  test::TempDir dir;
  const auto file = test::write_file(dir / "answers.json", "[]");
  DialogAnswers answers = DialogAnswers::from_text("@" + file.string());
  constexpr int kAnswers = 300;
  std::atomic<bool> queued_all{false};
  std::thread queueing([&] {
    for (int i = 0; i < kAnswers; ++i) {
      // As the page tests queue one: lock, read, append, write in place.
      int lock = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      EXPECT_GE(lock, 0);
      if (lock < 0 || ::flock(lock, LOCK_EX) != 0) break;
      auto queued = json::parse(test::read_file(file));
      EXPECT_TRUE(queued && queued->is_array());
      if (queued && queued->is_array()) {
        queued->push_back("/" + std::to_string(i) + ".mp4");
        test::write_file(file, json::dump(*queued));
      }
      ::close(lock);
    }
    queued_all = true;
  });
  std::vector<std::string> taken;
  while (taken.size() < kAnswers) {
    // The flag is read first: a dismissed dialog after the last answer was queued means an
    // answer was lost.
    const bool finished = queued_all;
    std::string got = file_dialog(answers);
    if (got != "dismissed") taken.push_back(got);
    else if (finished) break;
  }
  queueing.join();
  std::vector<std::string> expected;
  for (int i = 0; i < kAnswers; ++i) expected.push_back("path:/" + std::to_string(i) + ".mp4");
  EXPECT_EQ(taken, expected);
  EXPECT_EQ(test::read_file(file), "[]");
}

// The harness reads the same script as the window: a file named with "@" answers its dialogs.
TEST(DialogAnswers, TheHarnessTakesAnswersFromAFile) {
  test::IsolatedHome home;
  test::TempDir dir;
  const auto file = test::write_file(dir / "answers.json", R"([{"error":"No dialog today"}, null])");
  test::ScopedEnv answers("HOMILUX_DIALOG_ANSWERS", "@" + file.string());
  auto run = [] {
    std::string cmd = std::string("'") + HOMILUX_HARNESS + "' pick_video";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    while (p && std::fgets(buf, sizeof buf, p)) out += buf;
    if (p) pclose(p);
    return out;
  };
  EXPECT_EQ(run(), R"({"ok":false,"error":"File dialog failed: No dialog today"})" "\n");
  EXPECT_EQ(run(), R"({"ok":true,"result":null})" "\n");
  EXPECT_EQ(test::read_file(file), "[]");
}

}  // namespace
}  // namespace hx::shell
