// The router's contract: names, argument decoding, main-thread and task answering.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "ffmpeg.h"
#include "menu.h"
#include "proc.h"
#include "support.h"
#include "transcript.h"

namespace hx {
namespace {

// ---- The page's contract: what backend.js calls and listens to against the router's table ----

// What the host adapter asks of the native side, and where it breaks the table: a command or
// an event the table does not have, a key that a command does not take, a required key left out.
std::vector<std::string> contract_problems(const std::string& backend_js, std::size_t& commands_seen,
                                           std::size_t& events_seen) {
  std::vector<std::string> problems;
  const auto table = command_table();
  auto spec_of = [&](const std::string& name) -> const CommandSpec* {
    for (const auto& c : table)
      if (c.name == name) return &c;
    return nullptr;
  };
  // _invoke('name', { key, key: value, ... }) or _invoke('name', payload).
  static const std::regex invoke(R"(_invoke\(\s*'([^']*)'\s*,\s*(\{[^{}]*\}|[A-Za-z_$][\w$]*))");
  static const std::regex key(R"(^\s*([A-Za-z_$][\w$]*)\s*(:|$))");
  std::set<std::string> commands, events;
  for (std::sregex_iterator it(backend_js.begin(), backend_js.end(), invoke), end; it != end; ++it) {
    const std::string name = (*it)[1], args = (*it)[2];
    commands.insert(name);
    const CommandSpec* spec = spec_of(name);
    if (!spec) {
      problems.push_back("the page calls " + name + ", which the router does not have");
      continue;
    }
    if (args.front() != '{') continue;  // an object built elsewhere
    std::set<std::string> sent;
    std::string inner = args.substr(1, args.size() - 2);
    for (std::size_t at = 0; at <= inner.size();) {
      std::size_t comma = inner.find(',', at);
      if (comma == std::string::npos) comma = inner.size();
      std::string part = inner.substr(at, comma - at);
      std::smatch m;
      if (std::regex_search(part, m, key)) sent.insert(m[1]);
      at = comma + 1;
    }
    for (const auto& k : sent) {
      bool known = false;
      for (const auto& a : spec->args) known = known || a.key == k;
      if (!known) problems.push_back("the page sends " + name + " the key " + k + ", which it does not take");
    }
    for (const auto& a : spec->args)
      if (!a.optional && !sent.count(std::string(a.key)))
        problems.push_back("the page calls " + name + " without its required key " + std::string(a.key));
  }
  // _subscribe('name', fn) and the export's routes ['name', (event) => ...].
  static const std::regex listened(R"((?:_subscribe\(\s*|\[\s*)'([a-z]+(?:-[a-z]+)+)'\s*,\s*(?:fn|\(event\)))");
  for (std::sregex_iterator it(backend_js.begin(), backend_js.end(), listened), end; it != end; ++it) {
    const std::string name = (*it)[1];
    events.insert(name);
    auto names = event_names();
    if (std::find(names.begin(), names.end(), name) == names.end())
      problems.push_back("the page listens to " + name + ", which the native side never sends");
  }
  commands_seen = commands.size();
  events_seen = events.size();
  return problems;
}

std::string built_backend_js() { return test::read_file(std::filesystem::path(HOMILUX_PAGE_DIR) / "backend.js"); }

TEST(Contract, EveryCommandAndEventOfTheBuiltPageIsInTheRoutersTable) {
  const std::string js = built_backend_js();
  ASSERT_FALSE(js.empty()) << "no backend.js under " << HOMILUX_PAGE_DIR;
  std::size_t commands = 0, events = 0;
  EXPECT_EQ(contract_problems(js, commands, events), std::vector<std::string>{});
  // The page uses every command and every event: a scan that found fewer would pass for the
  // wrong reason.
  EXPECT_EQ(commands, command_table().size());
  EXPECT_EQ(events, event_names().size());
  EXPECT_GE(command_table().size(), 32u);
}

TEST(Contract, APageThatLeavesTheTableIsCaught) {
  const std::string js = built_backend_js();
  ASSERT_FALSE(js.empty());
  struct Case {
    std::string from, to, problem;
  } cases[] = {
      {"_invoke('load_local'", "_invoke('load_locale'", "the page calls load_locale, which the router does not have"},
      {"_subscribe('proxy-progress'", "_subscribe('proxy-percent'",
       "the page listens to proxy-percent, which the native side never sends"},
      {"['export-done', (event)", "['export-finished', (event)",
       "the page listens to export-finished, which the native side never sends"},
      {"_invoke('grab_frame', { sourcePath, time })", "_invoke('grab_frame', { sourcePath, seconds: time })",
       "the page sends grab_frame the key seconds, which it does not take"},
      {"_invoke('grab_frame', { sourcePath, time })", "_invoke('grab_frame', { sourcePath })",
       "the page calls grab_frame without its required key time"},
  };
  for (const auto& c : cases) {
    std::string changed = js;
    auto at = changed.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    changed.replace(at, c.from.size(), c.to);
    std::size_t commands = 0, events = 0;
    auto problems = contract_problems(changed, commands, events);
    EXPECT_NE(std::find(problems.begin(), problems.end(), c.problem), problems.end()) << c.to;
  }
}

// The table states each command's keys in decoding order: the first required key is the one a
// call without arguments is refused for, whichever command it is.
TEST(Contract, EveryCommandDecodesItsTableArgumentsInOrder) {
  test::IsolatedHome home;
  shell::HeadlessApp app;
  for (const auto& c : command_table()) {
    std::string args = "{}";
    for (const auto& a : c.args) {
      if (a.optional) continue;
      Answer got = test::call(app, c.name, args);
      EXPECT_FALSE(got.ok) << c.name << " " << args;
      EXPECT_EQ(got.text, fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", a.key,
                                      c.name, c.name, a.key));
      // Given that key as JSON of the wrong kind, it is refused for its type next.
      Json wrong = a.type == ArgType::Text ? Json(true) : Json("x");
      Json sent = json::parse(args).value();
      sent[std::string(a.key)] = wrong;
      got = test::call(app, c.name, json::dump(sent));
      EXPECT_FALSE(got.ok);
      EXPECT_TRUE(got.text.starts_with(fmt::format("invalid args `{}` for command `{}`: invalid type: ", a.key, c.name)))
          << got.text;
      // Then the next key: a valid value of this one.
      Json good = a.type == ArgType::Text      ? Json("/nonexistent/x")
                  : a.type == ArgType::Boolean ? Json(false)
                  : a.type == ArgType::Number  ? Json(1.5)
                  : a.type == ArgType::Segments
                      ? Json::array()
                      : Json("placeholder");
      if (a.type == ArgType::Settings || a.type == ArgType::Transcript || a.type == ArgType::ExportRequest) break;
      sent[std::string(a.key)] = good;
      args = json::dump(sent);
    }
  }
}

TEST(Router, UnknownAndCaseDifferentNamesAreDeclined) {
  shell::HeadlessApp app;
  for (std::string name : {"Set_unsaved_changes", "set_unsaved_changes ", "nope", ""}) {
    bool answered = false;
    EXPECT_FALSE(route(app, name, "{}", [&](Answer) { answered = true; })) << name;
    EXPECT_FALSE(answered);
    EXPECT_EQ(test::call(app, name).text, "Command " + name + " not found");
  }
}

TEST(Router, DecodingFailuresNameKeyCommandAndReason) {
  shell::HeadlessApp app;
  UNSAVED = false;
  struct Case {
    std::string args;
    std::string error;
  } cases[] = {
      {"{}", "invalid args `dirty` for command `set_unsaved_changes`: command set_unsaved_changes missing "
             "required key dirty"},
      {"[true]", "invalid args `dirty` for command `set_unsaved_changes`: command set_unsaved_changes missing "
                 "required key dirty"},
      {R"({"dirty":"yes"})",
       "invalid args `dirty` for command `set_unsaved_changes`: invalid type: string \"yes\", expected a boolean"},
      {R"({"dirty":null})",
       "invalid args `dirty` for command `set_unsaved_changes`: invalid type: null, expected a boolean"},
  };
  for (const auto& c : cases) {
    Answer a = test::call(app, "set_unsaved_changes", c.args);
    EXPECT_FALSE(a.ok) << c.args;
    EXPECT_EQ(a.text, c.error);
    EXPECT_FALSE(UNSAVED.load());
  }
}

// A NUL would cut a path or a name short (the file written would be another than the one
// named), and text that is not valid JSON says so instead of every key counting as missing.
TEST(Router, NulsAndUnreadableTextAreRefused) {
  shell::HeadlessApp app;
  test::TempDir dir;
  const std::string target = (dir / "target.txt").string();
  struct Case {
    std::string command;
    std::string args;
    std::string error;
  } cases[] = {
      {"write_file", R"({"path":")" + target + R"(\u0000.ignored","contents":"x"})",
       "invalid args `path` for command `write_file`: a text holds a NUL character, which is not allowed"},
      {"publish_dir", R"({"name":"Sunday\u0000","base":")" + dir.path().string() + R"("})",
       "invalid args `name` for command `publish_dir`: a text holds a NUL character, which is not allowed"},
      {"start_export", R"({"request":{"sourcePath":"/v/a.mp4\u0000x"}})",
       "invalid args `request` for command `start_export`: a text holds a NUL character, which is not allowed"},
      {"write_file", R"({"path":"\ud800","contents":"x"})",
       "invalid args `path` for command `write_file`: the arguments are not valid JSON text: parse error at line 1, "
       "column 16: syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by "
       "U+DC00..U+DFFF; last read: '\"\\ud800\"'"},
  };
  for (const auto& c : cases) {
    Answer a = test::call(app, c.command, c.args);
    EXPECT_FALSE(a.ok) << c.args;
    EXPECT_EQ(a.text, c.error);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // A NUL in a file's contents is written as given.
  Answer written = test::call(app, "write_file", R"({"path":")" + target + R"(","contents":"a\u0000b"})");
  EXPECT_TRUE(written.ok) << written.text;
  EXPECT_EQ(test::read_file(target), std::string("a\0b", 3));
  // A name with a NUL after it is not the command's name.
  EXPECT_FALSE(route(app, std::string("get_settings\0x", 14), "{}", [](Answer) {}));
}

// The harness in --stdin mode reads each call without descending into its arguments, so an
// argument nested 100,000 deep reaches the router, which answers it, and later calls still run.
TEST(Router, HarnessPassesDeeplyNestedArgumentsToTheRouter) {
  test::TempDir dir;
  const int depth = 100000;
  std::string deep = std::string(depth, '[') + std::string(depth, ']');
  test::write_file(dir / "calls.jsonl",
                   R"({"id":1,"command":"set_unsaved_changes","args":)" + deep + "}\n" +
                       R"({"command":"set_unsaved_changes","id":2,"args":{"dirty":false,"x":{"a":)" + deep + "}}}\n" +
                       R"({"id":[3,"}"],"command":"set_unsaved_changes","args":{"dirty":false}})" "\n" +
                       "not a call\n");
  std::string cmd = std::string("'") + HOMILUX_HARNESS + "' --stdin < '" + (dir / "calls.jsonl").string() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> lines;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p)) lines.emplace_back(buf);
  EXPECT_EQ(pclose(p), 0);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"ok":false,"error":"invalid args `dirty` for command `set_unsaved_changes`: command )"
                       R"(set_unsaved_changes missing required key dirty","id":1})" "\n",
                       R"({"ok":false,"error":"the harness could not read: not a call"})" "\n",
                       R"({"ok":true,"result":null,"id":2})" "\n",
                       R"({"ok":true,"result":null,"id":[3,"}"]})" "\n",
                   }));
}

// Arguments past the limits are refused at once, before their elements are read (these hold
// no valid element at all), with a message that says what was too much.
TEST(Router, OversizedArgumentsAreRefusedBeforeTheyAreRead) {
  test::IsolatedHome home;
  shell::HeadlessApp app;
  UNSAVED = false;
  auto zeros = [](std::size_t n) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += i ? ",0" : "0";
    return out + "]";
  };
  struct Case {
    std::string command;
    std::string args;
    std::string error;
  } cases[] = {
      {"start_export", R"({"request":{"sourcePath":"/v/a.mp4","segments":)" + zeros(20001) + "}}",
       "invalid args `request` for command `start_export`: the edit has 20001 segments, more than the 20000 an "
       "export takes"},
      {"start_export", R"({"request":{"overlays":)" + zeros(10001) + "}}",
       "invalid args `request` for command `start_export`: the edit has 10001 overlays, more than the 10000 an export "
       "takes"},
      {"export_audio", R"({"sourcePath":"/v/a.mp4","segments":)" + zeros(20001) + "}",
       "invalid args `segments` for command `export_audio`: the edit has 20001 segments, more than the 20000 an "
       "export takes"},
      {"save_transcript", R"({"transcript":{"words":)" + zeros(200001) + "}}",
       "invalid args `transcript` for command `save_transcript`: the transcript has 200001 words, more than the "
       "200000 this app reads"},
      {"suggest_edits", R"({"transcript":{"words":)" + zeros(200001) + "}}",
       "invalid args `transcript` for command `suggest_edits`: the transcript has 200001 words, more than the "
       "200000 this app reads"},
      {"set_unsaved_changes", R"({"dirty":true,"x":")" + std::string(kMaxMainThreadArgumentBytes, 'x') + R"("})",
       "The request to set_unsaved_changes is too large: 1.00002 MB, more than the 1 MB it may carry"},
  };
  for (const auto& c : cases) {
    Answer a = test::call(app, c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command;
    EXPECT_EQ(a.text, c.error);
  }
  EXPECT_FALSE(UNSAVED.load());
  // At the limits, a request is read as usual.
  std::string segments = "[";
  for (int i = 0; i < 20000; ++i) segments += std::string(i ? "," : "") + R"({"start":0,"end":1})";
  segments += "]";
  Answer at_limit = test::call(app, "start_export", R"({"request":{"sourcePath":"/nonexistent/a.mp4","segments":)" +
                                                        segments + R"(,"overlays":[],"resolution":"source"}})");
  EXPECT_EQ(at_limit.text, "/nonexistent/a.mp4 is not a file on disk");
}

// Writing a publish pack's files (a thumbnail, chapters) waits on the disk, so it happens off
// the main loop.
TEST(Router, WriteFileAnswersFromATask) {
  test::TempDir dir;
  shell::HeadlessApp app;
  std::promise<std::pair<Answer, std::thread::id>> answered;
  const auto path = dir / "chapters.txt";
  ASSERT_TRUE(route(app, "write_file", R"({"path":)" + json::dump(Json(path.string())) + R"(,"contents":"00:00 Start"})",
                    [&](Answer a) { answered.set_value({std::move(a), std::this_thread::get_id()}); }));
  auto [a, thread] = answered.get_future().get();
  EXPECT_NE(thread, std::this_thread::get_id());
  EXPECT_TRUE(a.ok) << a.text;
  EXPECT_EQ(test::read_file(path), "00:00 Start");
}

// A relative folder or path would be taken from whatever folder the application was started
// in: every command that writes where it is told refuses one, and nothing appears there.
TEST(Router, CommandsThatWriteRefuseARelativeFolderOrPath) {
  namespace fs = std::filesystem;
  test::IsolatedHome home;
  test::TempDir started("homilux-started"), media;
  const fs::path sound = media / "sermon.wav";
  auto made = proc::capture(ffmpeg::find_ffmpeg().value_or("ffmpeg"),
                            {"-y", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=220", "-t", "1", sound.string()},
                            {});
  ASSERT_TRUE(made.ok() && made->exit_code == 0);
  const fs::path before = fs::current_path();
  fs::current_path(started.path());
  shell::HeadlessApp app;
  auto request = [&](const std::string& folder) {
    return Json{{"request", {{"sourcePath", sound.string()}, {"segments", Json::array()}, {"overlays", Json::array()},
                             {"resolution", "source"}, {"outputDir", folder}}}};
  };
  struct Case {
    const char* command;
    Json args;
    std::string error;
  } cases[] = {
      {"start_export", request("exports"), "exports is not a local folder path"},
      {"start_export", request(" ./exports "), "./exports is not a local folder path"},
      {"export_audio",
       {{"sourcePath", sound.string()}, {"segments", Json::array()}, {"normalizeAudio", false}, {"outputDir", "exports"}},
       "exports is not a local folder path"},
      {"publish_dir", {{"name", "Faith Works"}, {"base", "packs"}}, "packs is not a local folder path"},
      {"write_file", {{"path", "chapters.txt"}, {"contents", "00:00 Start"}},
       "Could not write chapters.txt: not a local file path"},
  };
  for (const auto& c : cases) {
    Answer a = test::call_with(app, c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command;
    EXPECT_EQ(a.text, c.error) << c.command;
  }
  EXPECT_TRUE(fs::is_empty(started.path()));
  fs::current_path(before);
}

TEST(Router, MainThreadCommandAnswersBeforeReturningAndIgnoresExtraKeys) {
  shell::HeadlessApp app;
  std::optional<Answer> got;
  ASSERT_TRUE(route(app, "set_unsaved_changes", R"({"dirty":true,"extra":[1,2]})",
                    [&](Answer a) { got = a; }));
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->ok);
  EXPECT_EQ(got->text, "null");
  EXPECT_TRUE(UNSAVED.load());
  EXPECT_TRUE(test::call(app, "set_unsaved_changes", R"({"dirty":false})").ok);
  EXPECT_FALSE(UNSAVED.load());
}

TEST(Router, TaskCommandsDecodeAndAnswerFromTheirTask) {
  shell::HeadlessApp app;
  std::promise<std::pair<Answer, std::thread::id>> answered;
  ASSERT_TRUE(route(app, "load_local", "{}",
                    [&](Answer a) { answered.set_value({std::move(a), std::this_thread::get_id()}); }));
  auto [a, thread] = answered.get_future().get();
  EXPECT_NE(thread, std::this_thread::get_id());
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "invalid args `path` for command `load_local`: command load_local missing required key path");
}

TEST(Router, RecordsWithARepeatedKeyAreRejected) {
  test::IsolatedHome home;
  shell::HeadlessApp app;
  Answer a = test::call(app, "save_settings",
                        R"({"settings":{"engine":"local","whisperModel":"small.en","geminiModel":"m","engine":"gemini"}})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "invalid args `settings` for command `save_settings`: duplicate field `engine`");
}

TEST(Router, NullOptionalMeansNotGiven) {
  test::TempDir dir;
  shell::HeadlessApp app;
  for (std::string extra : {"", R"(,"pngBase64":null)"}) {
    auto path = dir / ("out" + std::to_string(extra.size()) + ".txt");
    Answer a = test::call(app, "write_file", R"({"path":)" + json::dump(Json(path.string())) +
                                                 R"(,"contents":"hello")" + extra + "}");
    EXPECT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, "null");
    EXPECT_EQ(test::read_file(path), "hello") << extra;
  }
}

TEST(Router, CallsInFlightAreAnsweredInFinishingOrder) {
  // A stand-in ffmpeg that takes its time, so the probe of load_local is the slow step.
  test::TempDir dir;
  auto ffmpeg = test::write_script(dir / "ffmpeg", "sleep 0.6; exit 1");
  test::ScopedEnv ffmpeg_env("HOMILUX_FFMPEG", ffmpeg.string());
  auto video = test::write_file(dir / "sermon.mp4", "not really a video");
  shell::HeadlessApp app;

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> order;
  auto record = [&](std::string tag) {
    return [&, tag](Answer a) {
      std::lock_guard lock(mu);
      order.push_back(tag + (a.ok ? ":ok" : ":error"));
      cv.notify_all();
    };
  };
  ASSERT_TRUE(route(app, "load_local", R"({"path":)" + json::dump(Json(video.string())) + "}", record("slow")));
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(route(app, "load_local", "{}", record("task")));
    ASSERT_TRUE(route(app, "set_unsaved_changes", R"({"dirty":false})", record("main")));
  }
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return order.size() == 11; }));
  EXPECT_EQ(order.back(), "slow:ok");
  EXPECT_EQ(std::count(order.begin(), order.end(), "task:error"), 5);
  EXPECT_EQ(std::count(order.begin(), order.end(), "main:ok"), 5);
}

// A handle whose first use waits until the test lets it go, as a slow credential store or disk
// would. A use on the thread that routed the call (standing for the main loop) is noted
// instead of waited for, so a command that blocks there fails the test rather than hanging it.
class HeldApp : public shell::HeadlessApp {
 public:
  explicit HeldApp(std::optional<std::filesystem::path> resources = std::nullopt)
      : router_(std::this_thread::get_id()), resources_(std::move(resources)) {}

  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  bool used_on_router_thread() const {
    std::lock_guard lock(mu_);
    return on_router_;
  }

  Result<std::filesystem::path> config_dir() override { return hold(), HeadlessApp::config_dir(); }
  Result<std::filesystem::path> data_dir() override { return hold(), HeadlessApp::data_dir(); }
  Result<std::filesystem::path> cache_root() override { return hold(), HeadlessApp::cache_root(); }
  std::optional<std::filesystem::path> resource_dir() override {
    hold();
    return resources_ ? resources_ : HeadlessApp::resource_dir();
  }
  Result<std::optional<std::string>> secret_get() override { return hold(), HeadlessApp::secret_get(); }
  Status secret_set(std::string_view value) override { return hold(), HeadlessApp::secret_set(value); }
  Result<bool> secret_delete() override { return hold(), HeadlessApp::secret_delete(); }
  Status reveal(const std::filesystem::path& file) override { return hold(), HeadlessApp::reveal(file); }

 private:
  void hold() {
    std::unique_lock lock(mu_);
    if (std::this_thread::get_id() == router_) on_router_ = true;
    else if (!held_) {
      held_ = true;
      cv_.wait(lock, [&] { return released_; });
    }
  }

  const std::thread::id router_;
  const std::optional<std::filesystem::path> resources_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false, released_ = false, on_router_ = false;
};

// Answers as they come, in arrival order.
class Answers {
 public:
  Resolver add(std::string tag) {
    return [this, tag = std::move(tag)](Answer a) {
      std::lock_guard lock(mu_);
      got_.emplace_back(tag, a.ok ? a.text : "error: " + a.text);
      cv_.notify_all();
    };
  }
  std::size_t count() {
    std::lock_guard lock(mu_);
    return got_.size();
  }
  std::vector<std::pair<std::string, std::string>> wait_for(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return got_.size() >= n; });
    return got_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> got_;
};

// The settings, the key, the transcript cache and the Bible wait on the credential store and
// the disk, revealing a file waits on the file manager, and the speech-model status on the
// search for whisper.cpp; their calls return at once and are answered later, from a worker.
TEST(Router, CommandsThatWaitOnTheSystemLeaveTheMainLoopFree) {
  test::IsolatedHome home;
  test::ScopedEnv gemini("GEMINI_API_KEY", std::nullopt), google("GOOGLE_API_KEY", std::nullopt),
      secrets("HOMILUX_SECRETS", std::nullopt);
  test::TempDir resources;
  test::write_file(resources / "bibles" / "HELD_bible.json",
                   R"({"John": {"3": {"16": "For God so loved the world, that he gave his only begotten Son"}}})");
  Transcript sermon{"/videos/held.mp4", "local", 60, {}};
  for (std::string_view w : {"turn", "to", "John", "3:16", "For", "God", "so", "loved", "the", "world", "that", "he",
                             "gave", "his", "only", "begotten", "Son", "amen"})
    sermon.words.push_back({std::string(w), 2.0 * static_cast<double>(sermon.words.size()),
                            2.0 * static_cast<double>(sermon.words.size()) + 1});
  const std::string transcript = json::dump(json::write(sermon));
  struct Case {
    std::string command;
    std::string args;
    std::string answer;
  } cases[] = {
      {"get_settings", "{}", R"({"engine":"local","whisperModel":"small.en","geminiModel":"gemini-2.5-flash","geminiKeySet":false})"},
      {"save_settings", R"({"settings":{"engine":"gemini","whisperModel":"base.en","geminiModel":"m"}})",
       R"({"engine":"gemini","whisperModel":"base.en","geminiModel":"m","geminiKeySet":false})"},
      {"set_gemini_key", R"({"key":"abc"})", "null"},
      {"save_transcript", R"({"transcript":)" + transcript + "}", "null"},
      {"cached_transcript", R"({"path":"/videos/none.mp4"})", "null"},
      {"forget_transcript", R"({"path":"/videos/none.mp4"})", "null"},
      {"bible_lookup", R"({"reference":"John 3:16","translation":"held"})",
       R"({"reference":"John 3:16","translation":"HELD","text":"For God so loved the world, that he gave his only begotten Son"})"},
      {"detect_scriptures", R"({"transcript":)" + transcript + R"(,"translation":"HELD"})",
       R"([{"reference":"John 3:16","translation":"HELD",)"},
      {"reveal_export", R"({"path":"/videos/exports/sunday.mp4"})", "null"},
      {"whisper_status", "{}", R"({"binaryFound":)"},
  };
  for (const auto& c : cases) {
    HeldApp app(resources.path());
    Answers answers;
    ASSERT_TRUE(route(app, c.command, c.args, answers.add(c.command)));
    EXPECT_EQ(answers.count(), 0u) << c.command << " answered before route() returned";
    EXPECT_FALSE(app.used_on_router_thread()) << c.command << " waited on the routing thread";
    app.release();
    auto got = answers.wait_for(1);
    ASSERT_EQ(got.size(), 1u) << c.command;
    // An answer that ends open is the start of what the command says.
    if (c.answer.ends_with(',') || c.answer.ends_with(':')) {
      EXPECT_TRUE(got[0].second.starts_with(c.answer)) << got[0].second;
    } else {
      EXPECT_EQ(got[0].second, c.answer) << c.command;
    }
  }
}

// The main loop runs only the commands that answer at once (the unsaved flag, the ffmpeg search
// made once per run, a publish folder); whatever waits on another program runs off it.
TEST(Contract, OnlyCommandsThatWaitOnNothingRunOnTheMainLoop) {
  std::set<std::string> main;
  for (const auto& c : command_table())
    if (c.main_thread) main.insert(std::string(c.name));
  EXPECT_EQ(main, (std::set<std::string>{"set_unsaved_changes", "ffmpeg_available", "publish_dir"}));
}

// While the first call of a group waits, the later ones queue behind it: each sees what the
// calls sent before it did, and the answers come in the order the calls were sent.
TEST(Router, CallsOfOneGroupTakeEffectInTheOrderSent) {
  test::IsolatedHome home;
  test::ScopedEnv gemini("GEMINI_API_KEY", std::nullopt), google("GOOGLE_API_KEY", std::nullopt),
      secrets("HOMILUX_SECRETS", std::nullopt);
  auto view = [](std::string engine, std::string model, bool key) {
    return fmt::format(R"({{"engine":"{}","whisperModel":"base.en","geminiModel":"{}","geminiKeySet":{}}})", engine,
                       model, key);
  };
  auto settings = [](std::string engine, std::string model) {
    return fmt::format(R"({{"settings":{{"engine":"{}","whisperModel":"base.en","geminiModel":"{}"}}}})", engine,
                       model);
  };
  // A transcript is answered only for the recording it was made from, which must be on disk.
  const std::string video = test::write_file(home.home() / "videos" / "a.mp4", "a recording").string();
  auto transcript = [&](std::string word) {
    return json::dump(json::write(Transcript{video, "local", 1, {{word, 0, 0.5}}}));
  };
  const std::string path = json::dump(Json{{"path", video}});
  struct Step {
    std::string command;
    std::string args;
    std::string answer;
  };
  const std::vector<Step> groups[] = {
      {
          {"save_settings", settings("gemini", "m1"), view("gemini", "m1", false)},
          {"get_settings", "{}", view("gemini", "m1", false)},
          {"set_gemini_key", R"({"key":"abc"})", "null"},
          {"get_settings", "{}", view("gemini", "m1", true)},
          {"save_settings", settings("local", "m2"), view("local", "m2", true)},
          {"set_gemini_key", R"({"key":"  "})", "null"},
          {"get_settings", "{}", view("local", "m2", false)},
      },
      {
          {"save_transcript", R"({"transcript":)" + transcript("first") + "}", "null"},
          {"cached_transcript", path, transcript("first")},
          {"forget_transcript", path, "null"},
          {"cached_transcript", path, "null"},
          {"save_transcript", R"({"transcript":)" + transcript("second") + "}", "null"},
          {"save_transcript", R"({"transcript":)" + transcript("third") + "}", "null"},
          {"cached_transcript", path, transcript("third")},
      },
  };
  for (const auto& steps : groups) {
    HeldApp app;
    Answers answers;
    std::vector<std::pair<std::string, std::string>> expected;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      std::string tag = std::to_string(i) + " " + steps[i].command;
      ASSERT_TRUE(route(app, steps[i].command, steps[i].args, answers.add(tag)));
      expected.emplace_back(tag, steps[i].answer);
    }
    EXPECT_EQ(answers.count(), 0u);
    app.release();
    EXPECT_EQ(answers.wait_for(steps.size()), expected);
    EXPECT_FALSE(app.used_on_router_thread());
  }
}

}  // namespace
}  // namespace hx
