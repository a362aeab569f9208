// Child processes. The stand-in scripts show what no real tool does on demand: a killed child,
// an endless line, a last line without an ending, a child that never reads its input.

#include "proc.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <fstream>
#include <atomic>
#include <thread>

#include "support.h"

namespace hx {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_script;

struct Run {
  Status status = ok();
  std::vector<std::string> lines;
};

Run stream(const std::filesystem::path& program, const std::vector<std::string>& args = {},
           const proc::StreamOptions& options = {}) {
  Run r;
  r.status = proc::stream_stderr(program, args, "stand-in",
                                 [&](std::string_view line) { r.lines.emplace_back(line); }, options);
  return r;
}

TEST(ParsePercent, ReadsTheNumberBeforeTheFirstPercentSign) {
  struct Case {
    std::string_view line;
    std::optional<int> expected;
  };
  const Case cases[] = {
      {"no percent here", std::nullopt},
      {"0.4%", 0},
      {" 45.5% done", 46},
      {"progress = 44.5%", 45},  // halves away from zero
      {"100.0%", 100},
      {"250%", 100},
      {"###    12.%", 12},  // points at the ends of the run are dropped
      {"..7..%", 7},
      {"12 %", std::nullopt},  // a space before the sign: no run
      {"%", std::nullopt},
      {"1.2.3%", std::nullopt},  // two inner points
      {"50% then 70%", 50},
      {"x.%", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(proc::parse_percent(c.line), c.expected) << c.line;
}

TEST(StreamStderr, HandsOverEveryLineWithItsEnding) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string body;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"status lines", R"(printf 'frame=1\rframe=2\rframe=3\r\n' >&2)",
       {"frame=1\r", "frame=2\r", "frame=3\r", "\n"}},
      {"silent", "exit 0", {}},
      {"last line without ending", R"(printf 'first\nlast' >&2)", {"first\n", "last"}},
      {"empty lines", R"(printf '\n\n' >&2)", {"\n", "\n"}},
      // Standard output is discarded: a megabyte there must not block the child.
      {"stdout ignored", R"(head -c 1048576 /dev/zero; printf 'err\n' >&2)", {"err\n"}},
      {"invalid UTF-8", R"(printf 'caf\351\n' >&2)", {"caf\xEF\xBF\xBD\n"}},
  };
  for (const auto& c : cases) {
    auto script = write_script(dir / "s.sh", c.body);
    auto r = stream(script);
    EXPECT_TRUE(r.status.ok()) << c.name << ": " << (r.status.ok() ? "" : r.status.error());
    EXPECT_EQ(r.lines, c.lines) << c.name;
  }
}

TEST(StreamStderr, ReportsHowTheChildEnded) {
  TempDir dir;
  struct Case {
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {"exit 3", "stand-in exited with code 3"},
      {"kill -9 $$", "stand-in exited with code -1"},
      {"kill -TERM $$", "stand-in exited with code -1"},
  };
  for (const auto& c : cases) {
    auto r = stream(write_script(dir / "s.sh", c.body));
    ASSERT_FALSE(r.status.ok()) << c.body;
    EXPECT_EQ(r.status.error(), c.message);
  }
  auto missing = stream(dir / "nothing-here");
  ASSERT_FALSE(missing.status.ok());
  EXPECT_EQ(missing.status.error(), "Could not start stand-in: No such file or directory");
}

TEST(StreamStderr, AStopAnsweredTrueKillsTheChildAndTheReadingEnds) {
  TempDir dir;
  // A child that would talk for good; the stop answers true at its third line.
  auto endless = write_script(dir / "endless.sh", "while true; do printf 'tick\\n' >&2; sleep 0.05; done");
  std::size_t asked = 0;
  std::vector<std::string> lines;
  proc::StreamOptions options;
  options.stop = [&] { return ++asked >= 3; };
  auto status = proc::stream_stderr(endless, {}, "stand-in", [&](std::string_view l) { lines.emplace_back(l); },
                                    options);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "stand-in exited with code -1");
  // Asked once a line until it said stop, never after; the lines already on their way still came.
  EXPECT_EQ(asked, 3u);
  EXPECT_GE(lines.size(), 3u);
  for (const auto& l : lines) EXPECT_EQ(l, "tick\n");

  // A stop that never answers true changes nothing.
  options.stop = [] { return false; };
  auto quiet = stream(write_script(dir / "two.sh", "printf 'a\\nb\\n' >&2"), {}, options);
  ASSERT_TRUE(quiet.status.ok());
  EXPECT_EQ(quiet.lines, (std::vector<std::string>{"a\n", "b\n"}));
}

TEST(StreamStderr, DiscardsAnEndlessLineAndKeepsWhatFollows) {
  TempDir dir;
  auto script = write_script(dir / "long.sh", R"(head -c 70000 /dev/zero | tr '\0' x >&2
printf 'tail\n' >&2
printf 'next\n' >&2)");
  auto r = stream(script);
  ASSERT_TRUE(r.status.ok());
  ASSERT_EQ(r.lines.size(), 2u);
  // The first 65536-plus bytes are gone; the rest of the long text arrives with its ending.
  EXPECT_LT(r.lines[0].size(), 70000u - 65536u + 5u);
  EXPECT_TRUE(r.lines[0].ends_with("xtail\n"));
  EXPECT_EQ(r.lines[1], "next\n");
}

TEST(StreamStderr, FeedsStandardInputWithoutDeadlock) {
  TempDir dir;
  // The child echoes its input to the error output while we are still writing: writing all
  // of it first would fill both pipes and stall.
  auto echo = write_script(dir / "echo.sh", "cat >&2");
  std::string input;
  for (int i = 0; i < 20000; ++i) input += "header line " + std::to_string(i) + "\n";
  auto r = stream(echo, {}, {.stdin_text = input});
  ASSERT_TRUE(r.status.ok());
  std::string joined;
  for (auto& l : r.lines) joined += l;
  EXPECT_EQ(joined, input);

  // A child that never reads its input must not take this process down with SIGPIPE.
  auto deaf = write_script(dir / "deaf.sh", "exec 0<&-; printf 'bye\\n' >&2");
  auto d = stream(deaf, {}, {.stdin_text = input});
  EXPECT_TRUE(d.status.ok());
  EXPECT_EQ(d.lines, std::vector<std::string>{"bye\n"});
}

TEST(StreamStderr, ConcurrentChildrenDoNotInheritEachOthersPipes) {
  TempDir dir;
  const fs::path started = dir / "started", release = dir / "release";
  ASSERT_EQ(mkfifo(release.c_str(), 0600), 0);
  // The slow child is started while the quick one runs (so while the quick one's pipe is open
  // here), and ends only when the test lets it.
  auto quick = write_script(dir / "quick.sh", "while [ ! -e '" + started.string() +
                                                  "' ]; do sleep 0.05; done; printf 'done\\n' >&2");
  auto slow = write_script(dir / "slow.sh", "touch '" + started.string() + "'; read line < '" + release.string() + "'");
  std::atomic<bool> slow_ended{false};
  std::promise<void> quick_started;
  proc::StreamOptions options;
  options.on_started = [&](int) { quick_started.set_value(); };
  std::thread other([&] {
    quick_started.get_future().wait();
    (void)proc::stream_stderr(slow, {}, "slow", [](std::string_view) {});
    slow_ended = true;
  });
  auto let_go = [&] { std::ofstream(release) << "go\n"; };
  auto quick_run = std::async(std::launch::async, [&] { return stream(quick, {}, options); });
  // Had the slow child kept a copy of our pipe's write end, this read would end only with it.
  bool ended = quick_run.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  const bool slow_still_running = !slow_ended;
  let_go();
  other.join();
  ASSERT_TRUE(ended) << "the quick child's output ended only with the slow child";
  auto r = quick_run.get();
  ASSERT_TRUE(r.status.ok());
  EXPECT_TRUE(slow_still_running);
  EXPECT_EQ(r.lines, std::vector<std::string>{"done\n"});
}

TEST(RunSilent, ReportsTheExit) {
  TempDir dir;
  EXPECT_TRUE(proc::run_silent(write_script(dir / "ok.sh", "echo out; echo err >&2"), {}, "tool").ok());
  auto bad = proc::run_silent(write_script(dir / "bad.sh", "exit 7"), {}, "tool");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "tool exited with code 7");
}

TEST(Capture, ReadsBothStreamsWhole) {
  TempDir dir;
  // 300 kB on each stream: reading one to its end before the other would deadlock.
  auto script = write_script(dir / "both.sh", R"(head -c 300000 /dev/zero | tr '\0' o
head -c 300000 /dev/zero | tr '\0' e >&2
printf "$1" >&2
exit 4)");
  auto r = proc::capture(script, {"!"}, {.capture_stdout = true, .capture_stderr = true});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exit_code, 4);
  EXPECT_EQ(r->out, std::string(300000, 'o'));
  EXPECT_EQ(r->err, std::string(300000, 'e') + "!");

  auto killed = proc::capture(write_script(dir / "k.sh", "kill -9 $$"), {}, {});
  ASSERT_TRUE(killed.ok());
  EXPECT_EQ(killed->exit_code, -1);

  // A bare name is looked up on the search path.
  auto sh = proc::capture("sh", {"-c", "printf found"}, {.capture_stdout = true});
  ASSERT_TRUE(sh.ok());
  EXPECT_EQ(sh->out, "found");
  EXPECT_FALSE(proc::capture(dir / "missing", {}, {}).ok());
}

TEST(Capture, FeedsStandardInput) {
  TempDir dir;
  // Echoed to both streams as it is read: the input must be fed while the output is drained.
  auto tee = write_script(dir / "tee.sh", "tee /dev/stderr");
  std::string input;
  for (int i = 0; i < 30000; ++i) input += "x-goog-api-key: line " + std::to_string(i) + "\n";
  auto r = proc::capture(tee, {}, {.capture_stdout = true, .capture_stderr = true, .stdin_text = input});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out, input);
  EXPECT_EQ(r->err, input);
  // Without stdin_text the child reads an empty input, never the terminal.
  auto empty = proc::capture("cat", {}, {.capture_stdout = true});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->out, "");
}

TEST(Capture, ArgumentsReachTheChildUnchanged) {
  // No shell in between: quotes, spaces and $ signs are plain bytes.
  std::vector<std::string> args = {"-c", R"(printf '%s|' "$@")", "sh", "a b", "$HOME", "'q'", ""};
  auto r = proc::capture("sh", args, {.capture_stdout = true});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "a b|$HOME|'q'||");
}

// A child that moves no byte for the idle limit is stopped and said to be idle; one that keeps
// moving a byte now and then runs to its end however long that takes.
TEST(Capture, AnIdleChildIsStoppedAndABusyOneIsNot) {
  struct Case {
    std::string script;
    bool idle;
    int exit_code;
  } cases[] = {
      {"exec sleep 30", true, -1},
      {"for i in 1 2 3 4 5 6; do printf x; sleep 0.4; done", false, 0},
  };
  for (const auto& c : cases) {
    proc::CaptureOptions options{.capture_stdout = true};
    options.idle_limit = std::chrono::seconds(1);
    auto began = std::chrono::steady_clock::now();
    auto r = proc::capture("sh", {"-c", c.script}, options);
    auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(r.ok()) << c.script;
    EXPECT_EQ(r->idle, c.idle) << c.script;
    EXPECT_EQ(r->exit_code, c.exit_code) << c.script;
    if (c.idle) {
      EXPECT_GE(took, std::chrono::seconds(1));
      EXPECT_LT(took, std::chrono::seconds(25)) << "the idle child was not stopped";
    } else {
      EXPECT_EQ(r->out, "xxxxxx");
    }
  }
}

// No way of running a child hands it our standard input or the Gemini key variables. The
// stand-in reports what it was given on its error output (and, streamed, on its standard output).
TEST(Children, NeverGetOurInputOrTheKeyVariables) {
  TempDir dir;
  // What a terminal (or a harness) might be sending us: ffmpeg would take "q" as "stop".
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "q\nq\n", 4), 4);
  close(fds[1]);
  int saved = dup(0);
  dup2(fds[0], 0);
  close(fds[0]);
  test::ScopedEnv gemini_key("GEMINI_API_KEY", "env-key-1");
  test::ScopedEnv google_key("GOOGLE_API_KEY", "env-key-2");
  test::ScopedEnv kept("HOMILUX_KEPT", "kept");
  auto script = write_script(dir / "report.sh",
                             "in=$(head -c 100 2>/dev/null | tr -d '\\n'); "
                             "echo \"in=[$in] env=[$GEMINI_API_KEY$GOOGLE_API_KEY] kept=[$HOMILUX_KEPT]\" | tee /dev/stderr\n");
  const std::string expected = "in=[] env=[] kept=[kept]\n";
  auto streamed = stream(script);
  std::string out;
  auto piped = proc::stream_stdout(script, {}, "stand-in", [&](std::string_view b) { out += b; });
  auto captured = proc::capture(script, {}, {.capture_stderr = true});
  Status silent = proc::run_silent(script, {}, "stand-in");
  dup2(saved, 0);
  close(saved);
  ASSERT_TRUE(streamed.status) << streamed.status.error();
  EXPECT_EQ(streamed.lines, std::vector<std::string>{expected});
  ASSERT_TRUE(piped);
  EXPECT_EQ(*piped, 0);
  EXPECT_EQ(out, expected);
  ASSERT_TRUE(captured);
  EXPECT_EQ(captured->err, expected);
  EXPECT_TRUE(silent);
}

TEST(StreamStdout, ReadsEverythingAndReportsTheExit) {
  TempDir dir;
  struct Case {
    std::string body;
    std::size_t bytes;
    int code;
  } cases[] = {
      {"head -c 300000 /dev/zero\n", 300000, 0},
      {"head -c 10 /dev/zero; exit 3\n", 10, 3},
      {"head -c 5 /dev/zero; kill -9 $$\n", 5, -1},
  };
  for (const auto& c : cases) {
    auto script = write_script(dir / "out.sh", c.body);
    std::size_t got = 0;
    auto r = proc::stream_stdout(script, {}, "stand-in", [&](std::string_view b) { got += b.size(); });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.code) << c.body;
    EXPECT_EQ(got, c.bytes) << c.body;
  }
  auto missing = proc::stream_stdout(dir / "absent", {}, "stand-in", [](std::string_view) {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Could not start stand-in: ")) << missing.error();
}

}  // namespace
}  // namespace hx
