// Speech models (catalogue, status, download through a local HTTP server) and local
// transcription with a real whisper-cli built for the tests (tools/test-setup.d/whisper.sh),
// real ffmpeg and espeak-ng speech.

#include "whisper.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <random>

#include "ffmpeg.h"
#include "support.h"
#include "transcript.h"
#include "util/cache.h"
#include "util/text.h"

namespace hx {
namespace {

namespace fs = std::filesystem;

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

// Where whisper.sh put whisper-cli. Read before any test moves HOME.
const fs::path kWhisperCli = [] {
  if (const char* v = std::getenv("HOMILUX_TEST_WHISPER_CLI"); v && *v) return fs::path(v);
  std::string home = env_or("HOME", "/root");
  fs::path tools = env_or("HOMILUX_TEST_TOOLS", env_or("XDG_CACHE_HOME", home + "/.cache") + "/homilux-test-tools");
  return tools / "whisper-1.9.1/bin/whisper-cli";
}();

// whisper.cpp gets one thread fewer than the processors available to the process. Its worker
// threads spin while they wait, so on a busy shared machine many of them crawl; two processors
// give it one thread, which is quick and shows the count follows the process's own share.
const bool kTwoProcessors = [] {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 2; ++cpu)
    if (CPU_ISSET(cpu, &set)) {
      CPU_SET(cpu, &two);
      ++n;
    }
  return sched_setaffinity(0, sizeof two, &two) == 0;
}();

// ---- stand-in ggml speech models, in the layout whisper.cpp's loader reads ----

// Header (English-only vocabulary size, so the special tokens sit where the loader expects
// them), mel filters and a vocabulary of made-up words (with a lone space token). With
// `weights` the model also carries every tensor, tiny and random (deterministic seed): it then
// decodes nonsense words with timestamps. Without, whisper.cpp loads it as an empty model and
// finds no speech.
void write_ggml_model(const fs::path& file, bool weights) {
  constexpr std::int32_t kVocab = 51864, kState = 4, kAudioCtx = 1500, kTextCtx = 448, kMels = 80;
  std::ofstream out(file, std::ios::binary);
  auto i32 = [&](std::int32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto f32 = [&](float v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto f16 = [&](float x) {
    std::uint32_t b;
    std::memcpy(&b, &x, 4);
    std::uint16_t s = (b >> 16) & 0x8000;
    int e = static_cast<int>((b >> 23) & 0xff) - 127 + 15;
    std::uint16_t h = e <= 0 ? s : e >= 31 ? (s | 0x7c00) : (s | (e << 10) | ((b >> 13) & 0x3ff));
    out.write(reinterpret_cast<const char*>(&h), 2);
  };
  i32(0x67676d6c);  // "ggml"
  for (std::int32_t v : {kVocab, kAudioCtx, kState, 1, 1, kTextCtx, kState, 1, 1, kMels, 1 /* F16 */}) i32(v);
  i32(kMels);
  i32(201);
  for (int i = 0; i < kMels * 201; ++i) f32(0.01f);
  i32(50256);  // ordinary tokens; the loader adds the special ones
  for (int i = 0; i < 50256; ++i) {
    std::string t = i == 0 ? " " : " w" + std::to_string(i);
    i32(static_cast<std::int32_t>(t.size()));
    out.write(t.data(), static_cast<std::streamsize>(t.size()));
  }
  if (!weights) return;

  std::mt19937 rng(7);
  std::normal_distribution<float> normal(0, 0.5f);
  auto tensor = [&](const std::string& name, std::vector<std::int32_t> ne, bool half) {
    i32(static_cast<std::int32_t>(ne.size()));
    i32(static_cast<std::int32_t>(name.size()));
    i32(half ? 1 : 0);
    long n = 1;
    for (auto d : ne) {
      i32(d);
      n *= d;
    }
    out.write(name.data(), static_cast<std::streamsize>(name.size()));
    for (long i = 0; i < n; ++i) half ? f16(normal(rng)) : f32(normal(rng));
  };
  const std::int32_t S = kState;
  auto block = [&](const std::string& p, bool cross) {
    tensor(p + "mlp_ln.weight", {S}, false);
    tensor(p + "mlp_ln.bias", {S}, false);
    tensor(p + "mlp.0.weight", {S, 4 * S}, true);
    tensor(p + "mlp.0.bias", {4 * S}, false);
    tensor(p + "mlp.2.weight", {4 * S, S}, true);
    tensor(p + "mlp.2.bias", {S}, false);
    for (std::string a : cross ? std::vector<std::string>{"attn", "cross_attn"} : std::vector<std::string>{"attn"}) {
      tensor(p + a + "_ln.weight", {S}, false);
      tensor(p + a + "_ln.bias", {S}, false);
      tensor(p + a + ".query.weight", {S, S}, true);
      tensor(p + a + ".query.bias", {S}, false);
      tensor(p + a + ".key.weight", {S, S}, true);
      tensor(p + a + ".value.weight", {S, S}, true);
      tensor(p + a + ".value.bias", {S}, false);
      tensor(p + a + ".out.weight", {S, S}, true);
      tensor(p + a + ".out.bias", {S}, false);
    }
  };
  tensor("encoder.positional_embedding", {S, kAudioCtx}, false);
  tensor("encoder.conv1.weight", {3, kMels, S}, true);
  tensor("encoder.conv1.bias", {1, S}, false);
  tensor("encoder.conv2.weight", {3, S, S}, true);
  tensor("encoder.conv2.bias", {1, S}, false);
  tensor("encoder.ln_post.weight", {S}, false);
  tensor("encoder.ln_post.bias", {S}, false);
  block("encoder.blocks.0.", false);
  tensor("decoder.positional_embedding", {S, kTextCtx}, false);
  tensor("decoder.token_embedding.weight", {S, kVocab}, true);
  tensor("decoder.ln.weight", {S}, false);
  tensor("decoder.ln.bias", {S}, false);
  block("decoder.blocks.0.", true);
}

// ---- media: a short spoken sentence as a video, made once per test program ----

struct Media {
  test::TempDir dir{"homilux-whisper-media"};
  fs::path video = dir / "sermon.mp4";
  fs::path piped = dir / "piped.mkv";  // written to a pipe: ffmpeg reads no duration from it
  fs::path long_video = dir / "long.mp4";  // the speech and silence, 65 s: three 30 s windows
  Media() {
    auto wav = (dir / "speech.wav").string();
    run("espeak-ng -w '" + wav + "' 'In the beginning God created the heaven and the earth. Amen.'");
    run("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=160x90:rate=10 -i '" + wav +
        "' -shortest -c:v libx264 -c:a aac '" + video.string() + "'");
    run("ffmpeg -loglevel error -y -i '" + video.string() + "' -c copy -f matroska - > '" + piped.string() + "'");
    run("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=160x90:rate=5 -i '" + wav +
        "' -af apad=whole_dur=65 -t 65 -c:v libx264 -preset ultrafast -c:a aac '" + long_video.string() + "'");
  }
  static void run(const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("fixture command failed: " + cmd);
  }
};
Media& media() {
  static Media m;
  return m;
}

// ---- a local HTTP server standing in for the model repository ----

constexpr std::string_view kServer = R"PY(
import http.server, os, sys, time
# Model files start with the ggml magic number and are counted in the thousands of bytes the
# tests make a catalogue megabyte (HOMILUX_MODEL_MEGABYTE): 800 kB is a whole Medium model.
body = b"lmgg" + b"m" * 800000
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args): pass
    def send_body(self, data):
        self.send_response(200); self.send_header("Content-Length", str(len(data))); self.end_headers()
        self.wfile.write(data)
    def do_GET(self):
        with open(sys.argv[1], "a") as log: log.write(self.path + "\n")
        folder, name = self.path.rsplit("/", 1)
        if folder == "/junk":
            # A megabyte of something that is no model, answered with success.
            self.send_body(bytes(range(256)) * 4096)
        elif folder == "/short":
            # The start of a model, far smaller than the catalogue says.
            self.send_body(b"lmgg" + b"s" * 1000)
        elif folder not in ("/models", "/files"):
            self.send_error(404)
        elif self.path == "/models/ggml-medium.en.bin":
            self.send_response(302); self.send_header("Location", "/files/ggml-medium.en.bin"); self.end_headers()
        elif name in ("ggml-tiny.en.bin", "ggml-medium.en.bin"):
            self.send_response(200); self.send_header("Content-Length", str(len(body))); self.end_headers()
            self.wfile.write(body)
        elif name == "ggml-base.en.bin":
            # A repository that stops sending a quarter of the way in, and drops the connection
            # only much later.
            chunk = b"b" * 65536
            self.send_response(200); self.send_header("Content-Length", str(len(chunk) * 16)); self.end_headers()
            for _ in range(4):
                self.wfile.write(chunk); self.wfile.flush(); time.sleep(0.3)
            time.sleep(90)
        elif name == "ggml-small.en.bin":
            chunk = b"s" * 65536
            self.send_response(200); self.send_header("Content-Length", str(len(chunk) * 24)); self.end_headers()
            for i in range(24):
                self.wfile.write(b"lmgg" + chunk[4:] if i == 0 else chunk); self.wfile.flush(); time.sleep(0.06)
        else:
            self.send_error(404)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

class ModelServer {
 public:
  ModelServer() {
    test::write_file(dir_ / "server.py", kServer);
    // The server says it is ready by printing its port on a pipe.
    server_ = test::StandIn::start({(dir_ / "server.py").string(), log().string()});
    base_ = "http://127.0.0.1:" + std::to_string(server_->port()) + "/models";
    setenv("HOMILUX_MODEL_BASE", base_.c_str(), 1);
    setenv("HOMILUX_MODEL_MEGABYTE", "1000", 1);
  }
  ~ModelServer() {
    unsetenv("HOMILUX_MODEL_BASE");
    unsetenv("HOMILUX_MODEL_MEGABYTE");
  }
  fs::path log() const { return dir_ / "requests.log"; }
  std::string requests() const { return test::read_file(log()); }

 private:
  test::TempDir dir_{"homilux-model-server"};
  // Declared after the folder, so it is stopped before its folder goes.
  std::unique_ptr<test::StandIn> server_;
  std::string base_;
};

// ---- the whisper.cpp the application finds ----

// find_whisper keeps the first path it finds for the life of the process, so every test puts
// its whisper-cli at the same place on PATH: the real one, or a stand-in script.
const test::TempDir& tool_dir() {
  static test::TempDir dir("homilux-whisper-tools");
  return dir;
}
fs::path tool_path() { return tool_dir() / "whisper-cli"; }

void use_real_whisper() {
  ASSERT_TRUE(fs::is_regular_file(kWhisperCli))
      << "whisper-cli not found at " << kWhisperCli
      << ": tools/test-setup.d/whisper.sh builds it (run tools/test.sh, or set HOMILUX_TEST_WHISPER_CLI)";
  fs::remove(tool_path());
  fs::create_symlink(kWhisperCli, tool_path());
}

// A stand-in whisper.cpp for outputs the real one cannot be made to print (exact segment
// texts, repeated percents, a failing exit status): it records its arguments, prints
// `stderr_text`, copies `json` to <output base>.json when given and exits with `code`. It runs
// `first` (a shell command) before anything else.
void use_stand_in(const std::optional<std::string>& json, const std::string& stderr_text, int code,
                  const std::string& first = ":") {
  fs::remove(tool_path());
  auto dir = tool_dir().path();
  if (json) test::write_file(dir / "output.json", *json);
  else fs::remove(dir / "output.json");
  test::write_file(dir / "stderr.txt", stderr_text);
  test::write_script(tool_path(), first + "\nout=''; prev=''\n"
                                  "for a in \"$@\"; do [ \"$prev\" = -of ] && out=$a; prev=$a; done\n"
                                  "printf '%s\\n' \"$@\" > '" + (dir / "args.txt").string() + "'\n"
                                  "cat '" + (dir / "stderr.txt").string() + "' >&2\n"
                                  "[ -f '" + (dir / "output.json").string() + "' ] && cp '" +
                                  (dir / "output.json").string() + "' \"$out.json\"\n"
                                  "exit " + std::to_string(code));
}

class Whisper : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_path_ = env_or("PATH", "/usr/bin:/bin");
    setenv("PATH", (tool_dir().path().string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }

  fs::path models() const { return home_.config() / "models"; }
  fs::path audio() const { return home_.cache() / "audio"; }
  void install_model(const std::string& name, bool weights) {
    fs::create_directories(models());
    write_ggml_model(models() / ("ggml-" + name + ".bin"), weights);
  }
  std::vector<std::string> files_in(const fs::path& dir) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    return names;
  }
  std::vector<int> percents(const std::string& event, const std::string& stage = "") const {
    std::vector<int> out;
    for (const auto& e : app_.events_named(event)) {
      if (event == "model-progress") out.push_back(e.payload.get<int>());
      else if (e.payload["stage"] == stage) out.push_back(e.payload["percent"].get<int>());
    }
    return out;
  }
  Answer transcribe(const fs::path& video, const std::string& model) {
    return test::call_with(app_, "transcribe_local", {{"path", video.string()}, {"model", model}});
  }

  test::IsolatedHome home_;
  shell::HeadlessApp app_;
  std::string saved_path_;
};

// Runs first: in one process find_whisper keeps whatever it finds.
TEST_F(Whisper, FreshMachineHasNoToolAndNoModelsAndSearchesAgain) {
  fs::remove(tool_path());
  Answer status = test::call(app_, "whisper_status");
  ASSERT_TRUE(status.ok) << status.text;
  EXPECT_EQ(status.text,
            R"({"binaryFound":false,"binaryPath":null,"models":[)"
            R"({"name":"tiny.en","label":"Tiny — fastest, roughest","sizeMb":75,"installed":false},)"
            R"({"name":"base.en","label":"Base — quick draft quality","sizeMb":142,"installed":false},)"
            R"({"name":"small.en","label":"Small — recommended balance","sizeMb":466,"installed":false},)"
            R"({"name":"medium.en","label":"Medium — best accuracy, slowest","sizeMb":1533,"installed":false}],)"
            R"("defaultModel":"small.en"})");
  EXPECT_TRUE(fs::is_directory(models()));

  test::write_file(models() / "ggml-base.en.bin", "x");
  fs::create_directories(models() / "ggml-tiny.en.bin");  // a folder is no model
  Answer no_tool = transcribe(media().video, "base.en");
  EXPECT_EQ(no_tool.text,
            "whisper.cpp could not be found. Build whisper-cli from the whisper.cpp sources (it is not packaged "
            "for Debian 12), put it in /usr/local/bin or on your PATH, and try again.");

  // Installed while the application runs: found on the next call without a restart.
  use_real_whisper();
  auto json = json::parse(test::call(app_, "whisper_status").text);
  ASSERT_TRUE(json.ok());
  EXPECT_EQ((*json)["binaryFound"], true);
  EXPECT_EQ((*json)["binaryPath"], tool_path().string());
  std::vector<bool> installed;
  for (const auto& m : (*json)["models"]) installed.push_back(m["installed"].get<bool>());
  EXPECT_EQ(installed, (std::vector<bool>{false, true, false, false}));
}

TEST_F(Whisper, SearchTakesFoldersInOrderThenThePath) {
  test::TempDir a, b, path_dir;
  setenv("PATH", (path_dir.path().string() + ":/usr/bin:/bin").c_str(), 1);
  struct Case {
    std::vector<std::string> files;  // "a/whisper", "path/whisper-cpp", ...
    std::string expected;            // "" for none
  } cases[] = {
      {{}, ""},
      {{"b/whisper-cli", "a/whisper"}, "a/whisper"},  // every name in a folder before the next folder
      {{"a/whisper", "a/whisper-cpp"}, "a/whisper-cpp"},
      {{"b/whisper", "path/whisper-cli"}, "b/whisper"},  // the fixed folders before the search path
      {{"path/whisper", "path/whisper-cpp"}, "path/whisper-cpp"},
      {{"a/whisper-cli/"}, ""},  // a folder of that name is not the tool
  };
  for (const auto& c : cases) {
    for (const auto* d : {&a, &b, &path_dir})
      for (const auto& e : fs::directory_iterator(d->path())) fs::remove_all(e.path());
    auto place = [&](const std::string& where_name) {
      auto slash = where_name.find('/');
      std::string where = where_name.substr(0, slash), name = where_name.substr(slash + 1);
      fs::path dir = where == "a" ? a.path() : where == "b" ? b.path() : path_dir.path();
      if (name.back() == '/') fs::create_directories(dir / name);
      else test::write_script(dir / name, "exit 0");
      return dir / name;
    };
    std::string expected;
    for (const auto& f : c.files) {
      fs::path p = place(f);
      if (f == c.expected) expected = p.string();
    }
    auto found = whisper::search_whisper({a.path(), b.path()});
    EXPECT_EQ(found ? found->string() : "", expected) << testing::PrintToString(c.files);
  }
}

TEST(WhisperArgs, ToolArgumentListsAndThreadCount) {
  EXPECT_EQ(whisper::whisper_args("/m/ggml-small.en.bin", "/c/audio/k.wav", "/c/audio/k", 7),
            (std::vector<std::string>{"-m", "/m/ggml-small.en.bin", "-f", "/c/audio/k.wav", "-oj", "-of", "/c/audio/k",
                                      "-ml", "1", "-sow", "-pp", "-l", "en", "-t", "7"}));
  EXPECT_EQ(whisper::extract_args("/v/a b.mp4", "/c/k.wav"),
            (std::vector<std::string>{"-y", "-i", "/v/a b.mp4", "-vn", "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le",
                                      "/c/k.wav"}));
  EXPECT_EQ(whisper::curl_args("/m/ggml-tiny.en.part", "https://h/ggml-tiny.en.bin"),
            (std::vector<std::string>{"-q", "--globoff", "-N", "-L", "--fail", "--progress-bar", "-o", "/m/ggml-tiny.en.part",
                                      "https://h/ggml-tiny.en.bin"}));
  struct Case {
    std::optional<unsigned> available;
    unsigned threads;
  } cases[] = {{8, 7}, {2, 1}, {1, 1}, {0, 1}, {std::nullopt, 4}};
  for (const auto& c : cases) EXPECT_EQ(whisper::thread_count_for(c.available), c.threads);
  if (kTwoProcessors) { EXPECT_EQ(whisper::thread_count(), 1u); }
  EXPECT_EQ(whisper::kModelBase.back() == '/', false);
}

TEST(WhisperJson, SegmentsBecomeWords) {
  auto seg = [](std::string text, long from, long to) {
    return Json{{"timestamps", {{"from", "00:00:00,000"}, {"to", "00:00:00,000"}}},
                {"offsets", {{"from", from}, {"to", to}}},
                {"text", text}};
  };
  Json doc{{"systeminfo", "x"},
           {"transcription",
            {seg(" [BLANK_AUDIO]", 0, 100), seg(" Amen.", 1500, 2000), seg("3:16", 2000, 2500), seg(" -", 2500, 2600),
             seg("", 2600, 2700), seg(" ...", 2700, 2800), seg("\u3000 \u2014 ", 2800, 2900), seg(" grâce ", 3000, 2900),
             seg(" [music] la", 3000, 3100), seg("\u0661", 3100, 3200)}}};
  auto words = whisper::parse_whisper_json(json::dump(doc));
  ASSERT_TRUE(words.ok()) << words.error();
  std::vector<std::tuple<std::string, double, double>> got;
  for (const auto& w : *words) got.emplace_back(w.text, w.start, w.end);
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, double, double>>{
                     {"Amen.", 1.5, 2.0}, {"3:16", 2.0, 2.5}, {"grâce", 3.0, 2.9}, {"\u0661", 3.1, 3.2}}));

  struct Bad {
    std::string text;
    std::string error;
  } bad[] = {
      {R"({"result":{}})", "Could not read whisper.cpp's output: missing field `transcription`"},
      {R"({"transcription":[{"offsets":{"from":"0","to":10},"text":"a"}]})",
       "Could not read whisper.cpp's output: invalid type: string \"0\", expected i64"},
      {R"({"transcription":[{"offsets":{"from":0,"to":10}}]})", "Could not read whisper.cpp's output: missing field `text`"},
  };
  for (const auto& b : bad) EXPECT_EQ(whisper::parse_whisper_json(b.text).error(), b.error) << b.text;
  EXPECT_FALSE(whisper::parse_whisper_json("{} trailing").ok());
  auto empty = whisper::parse_whisper_json(R"({"transcription":[]})");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

// ---- downloads ----

TEST_F(Whisper, DownloadRejectsNamesOutsideTheCatalogue) {
  ModelServer server;
  for (std::string name : {"Small.en", "large", "small.en ", "", "../tiny.en"}) {
    Answer a = test::call_with(app_, "download_model", {{"name", name}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, name + " is not a known whisper model");
  }
  EXPECT_EQ(test::call(app_, "download_model", "{}").text,
            "invalid args `name` for command `download_model`: command download_model missing required key name");
  EXPECT_EQ(server.requests(), "");
}

TEST_F(Whisper, DownloadFetchesRenamesAndReportsProgress) {
  ModelServer server;
  // Already present: no request, no event.
  test::write_file(models() / "ggml-base.en.bin", "kept");
  EXPECT_EQ(test::call_with(app_, "download_model", {{"name", "base.en"}}).text, "null");
  EXPECT_EQ(test::read_file(models() / "ggml-base.en.bin"), "kept");
  EXPECT_TRUE(app_.events().empty());

  // Through a redirection.
  Answer medium = test::call_with(app_, "download_model", {{"name", "medium.en"}});
  ASSERT_TRUE(medium.ok) << medium.text;
  EXPECT_EQ(test::read_file(models() / "ggml-medium.en.bin"), "lmgg" + std::string(800000, 'm'));
  EXPECT_EQ(server.requests(), "/models/ggml-medium.en.bin\n/files/ggml-medium.en.bin\n");

  // A slow answer over a part file left by a crash: progress on every new percent, the part
  // file overwritten and renamed into place.
  shell::HeadlessApp app;
  test::write_file(models() / "ggml-small.en.part", std::string(5'000'000, 'x'));
  Answer small = test::call_with(app, "download_model", {{"name", "small.en"}});
  ASSERT_TRUE(small.ok) << small.text;
  EXPECT_EQ(fs::file_size(models() / "ggml-small.en.bin"), 24u * 65536u);
  EXPECT_FALSE(fs::exists(models() / "ggml-small.en.part"));
  std::vector<int> pcts;
  for (const auto& e : app.events_named("model-progress")) pcts.push_back(e.payload.get<int>());
  ASSERT_GE(pcts.size(), 3u) << testing::PrintToString(pcts);
  for (std::size_t i = 1; i < pcts.size(); ++i) EXPECT_NE(pcts[i], pcts[i - 1]) << testing::PrintToString(pcts);
  EXPECT_EQ(pcts.back(), 100);

  auto status = json::parse(test::call(app_, "whisper_status").text);
  ASSERT_TRUE(status.ok());
  std::vector<bool> installed;
  for (const auto& m : (*status)["models"]) installed.push_back(m["installed"].get<bool>());
  EXPECT_EQ(installed, (std::vector<bool>{false, true, true, true}));
}

// Two requests for one model at once (a transcription started again for another video while
// the model downloads): one download, both answered when the model is in place.
TEST_F(Whisper, TwoRequestsForOneModelShareItsDownload) {
  ModelServer server;
  auto fetch = [&] { return test::call_with(app_, "download_model", {{"name", "small.en"}}); };
  auto first = std::async(std::launch::async, fetch);
  auto second = std::async(std::launch::async, fetch);
  for (Answer a : {first.get(), second.get()}) EXPECT_TRUE(a.ok) << a.text;
  EXPECT_EQ(server.requests(), "/models/ggml-small.en.bin\n");
  EXPECT_EQ(test::read_file(models() / "ggml-small.en.bin"), "lmgg" + std::string(24u * 65536u - 4, 's'));
  EXPECT_EQ(files_in(models()), std::vector<std::string>{"ggml-small.en.bin"});
}

TEST_F(Whisper, DownloadErrorStatusLeavesNothingBehind) {
  ModelServer server;
  test::write_file(models() / "ggml-tiny.en.part", "left by a crash");
  std::string base = env_or("HOMILUX_MODEL_BASE", "");
  setenv("HOMILUX_MODEL_BASE", (base.substr(0, base.rfind('/')) + "/gone").c_str(), 1);
  Answer a = test::call_with(app_, "download_model", {{"name", "tiny.en"}});
  EXPECT_EQ(a.text, "the model download exited with code 22");
  EXPECT_EQ(files_in(models()), std::vector<std::string>{});
  EXPECT_TRUE(app_.events_named("model-progress").empty());
}

// A repository that stops sending mid-file: once no byte has moved for the stall limit the
// download gives up, says so, and leaves no part file; the progress shown stays where it was.
TEST_F(Whisper, AStalledDownloadGivesUpAndLeavesNothingBehind) {
  ModelServer server;
  test::ScopedEnv stall("HOMILUX_MODEL_STALL_SECONDS", "5");
  Answer a = test::call_with(app_, "download_model", {{"name", "base.en"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "the model download stalled: no byte moved for 5 seconds");
  EXPECT_EQ(files_in(models()), std::vector<std::string>{});
  auto sent = app_.events_named("model-progress");
  ASSERT_FALSE(sent.empty());
  EXPECT_LT(sent.back().payload.get<int>(), 100);
}

// A repository that answers with success but not with a model (junk, or a model cut far short
// of its catalogue size): nothing is kept, so the model is still missing and the next press of
// Transcribe downloads it again.
TEST_F(Whisper, ADownloadThatIsNoWholeModelIsNotKept) {
  ModelServer server;
  std::string base = env_or("HOMILUX_MODEL_BASE", "");
  for (const char* folder : {"/junk", "/short"}) {
    SCOPED_TRACE(folder);
    setenv("HOMILUX_MODEL_BASE", (base.substr(0, base.rfind('/')) + folder).c_str(), 1);
    Answer a = test::call_with(app_, "download_model", {{"name", "small.en"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text,
              "The downloaded Small model was not a whole model file and was not kept \u2014 press Transcribe to "
              "download it again.");
    EXPECT_EQ(files_in(models()), std::vector<std::string>{});
  }
  EXPECT_EQ(server.requests(), "/junk/ggml-small.en.bin\n/short/ggml-small.en.bin\n");
  auto status = json::parse(test::call(app_, "whisper_status").text);
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE((*status)["models"][2]["installed"].get<bool>());
}

TEST(WhisperFolders, UnusableFoldersAreReported) {
  const std::string video = media().video.string();
  struct Case {
    std::string name;
    std::function<void(const test::IsolatedHome&)> break_it;
    std::string command, args, error;
  } cases[] = {
      {"no data folder", [](const auto&) { unsetenv("XDG_CONFIG_HOME"), unsetenv("HOME"); }, "whisper_status", "{}",
       "No application data directory available: neither XDG_CONFIG_HOME nor HOME is set"},
      {"models is a file", [](const auto& h) { test::write_file(h.config() / "models", "x"); }, "download_model",
       R"({"name":"tiny.en"})", "Could not create the model directory: Not a directory"},
      {"audio is a file",
       [](const auto& h) {
         write_ggml_model(test::write_file(h.config() / "models/ggml-small.en.bin", ""), false);
         test::write_file(h.cache() / "audio", "x");
       },
       "transcribe_local", json::dump(Json{{"path", video}, {"model", "small.en"}}),
       "Could not create audio: Not a directory"},
  };
  use_stand_in(std::nullopt, "", 0);
  test::ScopedEnv path("PATH", tool_dir().path().string() + ":/usr/bin:/bin");
  for (const auto& c : cases) {
    test::IsolatedHome home;
    shell::HeadlessApp app;
    c.break_it(home);
    EXPECT_EQ(test::call(app, c.command, c.args).text, c.error) << c.name;
  }
}

// ---- transcription ----

TEST_F(Whisper, TranscribeChecksComeFirst) {
  use_real_whisper();
  install_model("small.en", false);
  fs::create_directories(models() / "ggml-x");
  struct Case {
    std::string path, model, error;
  } cases[] = {
      {"/no/such/video.mp4", "small.en", "/no/such/video.mp4 is not a file on disk"},
      {home_.home().string(), "small.en", home_.home().string() + " is not a file on disk"},
      {media().video.string(), "medium.en", "The medium.en speech model has not been downloaded yet."},
      {media().video.string(), "Small.en", "The Small.en speech model has not been downloaded yet."},
      // Would reach models/ggml-small.en.bin through models/ggml-x/../..
      {media().video.string(), "x/../../models/ggml-small.en",
       "The x/../../models/ggml-small.en speech model has not been downloaded yet."},
  };
  for (const auto& c : cases) EXPECT_EQ(transcribe(c.path, c.model).text, c.error) << c.model;
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(Whisper, RealWhisperWithEmptyModelFindsNoSpeech) {
  use_real_whisper();
  install_model("small.en", false);
  Answer a = transcribe(media().long_video, "small.en");
  EXPECT_EQ(a.text, "No speech was found in this video's audio");
  EXPECT_FALSE(percents("transcript-progress", "Extracting audio").empty());
  // About one line per 30 s window, the last past 100 %.
  auto transcribing = percents("transcript-progress", "Transcribing");
  ASSERT_GE(transcribing.size(), 2u) << testing::PrintToString(transcribing);
  for (std::size_t i = 1; i < transcribing.size(); ++i) EXPECT_GT(transcribing[i], transcribing[i - 1]);
  EXPECT_EQ(transcribing.back(), 100);
  EXPECT_EQ(files_in(audio()), std::vector<std::string>{});
}

TEST_F(Whisper, RealWhisperTranscribesAModelOutsideTheCatalogue) {
  use_real_whisper();
  install_model("large", true);
  Answer a = transcribe(media().video, "large");
  ASSERT_TRUE(a.ok) << a.text;
  auto t = json::read<Transcript>(*json::parse(a.text));
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->source_path, media().video.string());
  EXPECT_EQ(t->engine, "local:large");
  EXPECT_EQ(t->duration, ffmpeg::probe_duration(media().video).value_or(-1));
  ASSERT_FALSE(t->words.empty());
  for (const auto& w : t->words) {
    EXPECT_EQ(w.text, std::string(text::trim(w.text)));
    EXPECT_GE(w.start, 0);
    EXPECT_LE(w.start, 30);
  }
  auto extracting = percents("transcript-progress", "Extracting audio");
  auto transcribing = percents("transcript-progress", "Transcribing");
  EXPECT_FALSE(extracting.empty());
  for (int p : extracting) EXPECT_LE(p, 99);
  ASSERT_FALSE(transcribing.empty());
  for (int p : transcribing) EXPECT_LE(p, 100);
  EXPECT_EQ(files_in(audio()), std::vector<std::string>{});
  // Stored in the transcript cache.
  EXPECT_EQ(test::read_file(home_.cache() / "transcripts" / (cache::cache_key(media().video) + ".json")), a.text);
}

TEST_F(Whisper, RealWhisperFailuresRemoveScratchFiles) {
  use_real_whisper();
  // A model file the real whisper-cli cannot load goes with the scratch files.
  test::write_file(models() / "ggml-small.en.bin", "not a model");
  EXPECT_EQ(transcribe(media().video, "small.en").text,
            "The Small model could not be loaded and was removed \u2014 press Transcribe to download it again.");
  EXPECT_EQ(files_in(audio()), std::vector<std::string>{});
  EXPECT_EQ(files_in(models()), std::vector<std::string>{});

  // Audio that ffmpeg cannot read fails in the extraction, before whisper.cpp.
  install_model("small.en", false);
  auto junk = test::write_file(home_.home() / "junk.mp4", "not a video");
  Answer a = transcribe(junk, "small.en");
  EXPECT_EQ(a.text.rfind("ffmpeg exited with code ", 0), 0u) << a.text;
  EXPECT_EQ(files_in(audio()), std::vector<std::string>{});
}

// whisper-cli refusing the model, played by a stand-in (it prints what the real one prints when
// it cannot load a model, and exits as it does). The model goes, named as the user knows it,
// only when its file is no whole model (under half its catalogue size, or without the ggml
// magic number); a whole one stays whatever whisper-cli says, since it says the same when the
// machine is short of memory for the model, and the user hears whisper-cli's reason. A run
// that fails for another reason keeps the model.
TEST_F(Whisper, AModelWhisperCannotLoadGoesOnlyWhenItsFileIsBroken) {
  auto refusal = [](const std::string& reason) {
    return "whisper_init_from_file_with_params_no_state: loading model from 'ggml.bin'\n"
           "whisper_model_load: loading model\n" + reason + "\n"
           "whisper_init_with_params_no_state: failed to load model\n"
           "error: failed to initialize whisper context\n";
  };
  const std::string bad_magic = refusal("whisper_model_load: invalid model data (bad magic)");
  const std::string no_memory =
      refusal("ggml_backend_cpu_buffer_type_alloc_buffer: failed to allocate buffer of size 1607807104");
  const std::string removed = " model could not be loaded and was removed \u2014 press Transcribe to download it again.";
  struct Case {
    std::string model;
    std::optional<std::string> megabyte;  // the catalogue megabyte's bytes, when not the real one
    bool whole_header;                    // the stand-in model (ggml magic number), or a few bytes of text
    std::string says;                     // whisper-cli's error output
    std::string error;
    bool kept;
  } cases[] = {
      // The stand-in model is far short of half of 466 or 75 real megabytes.
      {"small.en", std::nullopt, true, bad_magic, "The Small" + removed, false},
      {"tiny.en", std::nullopt, true, no_memory, "The Tiny" + removed, false},
      // Outside the catalogue only the magic number tells.
      {"large", std::nullopt, false, bad_magic, "The large" + removed, false},
      {"large", std::nullopt, true, no_memory,
       "The large model could not be loaded: failed to allocate buffer of size 1607807104", true},
      // Whole by the catalogue once its megabyte is 100 bytes.
      {"medium.en", "100", true, no_memory,
       "The Medium model could not be loaded: failed to allocate buffer of size 1607807104", true},
      {"small.en", "100", true, "error: failed to initialize whisper context\n",
       "The Small model could not be loaded: failed to initialize whisper context", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model + " / " + c.error);
    test::ScopedEnv megabyte("HOMILUX_MODEL_MEGABYTE", c.megabyte);
    fs::remove_all(models());
    if (c.whole_header) install_model(c.model, false);
    else test::write_file(models() / ("ggml-" + c.model + ".bin"), "not a model");
    use_stand_in(std::nullopt, c.says, 3);
    EXPECT_EQ(transcribe(media().video, c.model).text, c.error);
    EXPECT_EQ(files_in(models()),
              c.kept ? std::vector<std::string>{"ggml-" + c.model + ".bin"} : std::vector<std::string>{});
    EXPECT_EQ(files_in(audio()), std::vector<std::string>{});
  }
  fs::remove_all(models());
  install_model("small.en", false);
  use_stand_in(std::nullopt, "progress = 10%\n", 1);
  EXPECT_EQ(transcribe(media().video, "small.en").text, "whisper.cpp exited with code 1");
  EXPECT_EQ(files_in(models()), std::vector<std::string>{"ggml-small.en.bin"});
}

TEST_F(Whisper, VideoWithoutDurationIsStillTranscribed) {
  install_model("small.en", false);
  use_stand_in(R"({"transcription":[{"offsets":{"from":1500,"to":2000},"text":" Amen."}]})", "", 0);
  Answer a = transcribe(media().piped, "small.en");
  ASSERT_TRUE(a.ok) << a.text;
  auto t = json::read<Transcript>(*json::parse(a.text));
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->duration, 0);
  EXPECT_EQ(t->engine, "local:small.en");
  EXPECT_TRUE(percents("transcript-progress", "Extracting audio").empty());
}

// A recording copied over the file while it is being transcribed: the transcript is the earlier
// recording's, so it is not offered for the one now at the path. Transcribed again, it is.
TEST_F(Whisper, ATranscriptOfARecordingReplacedMeanwhileIsNotOffered) {
  using namespace std::chrono_literals;
  install_model("small.en", false);
  test::TempDir folder("homilux-sunday");
  const fs::path sunday = folder / "Sunday Service.mp4";
  test::copy_over(media().video, sunday, std::chrono::system_clock::now() - 7 * 24h);
  const std::string amen = R"({"transcription":[{"offsets":{"from":1500,"to":2000},"text":" Amen."}]})";
  const Json path = {{"path", sunday.string()}};
  use_stand_in(amen, "", 0, "touch '" + sunday.string() + "'");
  Answer during = transcribe(sunday, "small.en");
  ASSERT_TRUE(during.ok) << during.text;
  EXPECT_EQ(test::call_with(app_, "cached_transcript", path).text, "null");

  use_stand_in(amen, "", 0);
  Answer after = transcribe(sunday, "small.en");
  ASSERT_TRUE(after.ok) << after.text;
  EXPECT_EQ(test::call_with(app_, "cached_transcript", path).text, after.text);
}

TEST_F(Whisper, StandInOutcomes) {
  install_model("small.en", false);
  const std::string key = cache::cache_key(media().video);
  struct Case {
    std::string name;
    std::optional<std::string> json;
    std::string stderr_text;
    int code;
    std::string error;                 // "" when the transcription succeeds
    std::vector<int> transcribing;     // the "Transcribing" percents sent
  } cases[] = {
      {"markers and punctuation dropped",
       R"({"transcription":[{"offsets":{"from":0,"to":500},"text":" [BLANK_AUDIO]"},)"
       R"({"offsets":{"from":1500,"to":2000},"text":" Amen."},{"offsets":{"from":2000,"to":2400},"text":"3:16"},)"
       R"({"offsets":{"from":2400,"to":2500},"text":" -"}]})",
       "progress =  45.6%\rprogress =  45.9%\nprogress = 45%\nprogress = 45%\nprogress = 221%\n", 0, "",
       {46, 45, 100}},
      {"nothing kept", R"({"transcription":[{"offsets":{"from":0,"to":500},"text":" ..."}]})", "", 0,
       "No speech was found in this video's audio", {}},
      {"empty transcription", R"({"transcription":[]})", "", 0, "No speech was found in this video's audio", {}},
      {"exit status", R"({"transcription":[]})", "progress = 10%\n", 1, "whisper.cpp exited with code 1", {10}},
      {"no output file", std::nullopt, "", 0, "whisper.cpp wrote no transcript: No such file or directory", {}},
      {"offsets as text", R"({"transcription":[{"offsets":{"from":"0","to":"5"},"text":"a"}]})", "", 0,
       "Could not read whisper.cpp's output: invalid type: string \"0\", expected i64", {}},
      {"not JSON", "garbage", "", 0, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell::HeadlessApp app;
    // A file left by an interrupted run is not taken for this run's output.
    test::write_file(audio() / (key + ".json"), R"({"transcription":[{"offsets":{"from":0,"to":1},"text":"stale"}]})");
    use_stand_in(c.json, c.stderr_text, c.code);
    Answer a = test::call_with(app, "transcribe_local", {{"path", media().video.string()}, {"model", "small.en"}});
    if (c.name == "not JSON") {
      EXPECT_EQ(a.text.rfind("Could not read whisper.cpp's output: ", 0), 0u) << a.text;
    } else if (c.error.empty()) {
      ASSERT_TRUE(a.ok) << a.text;
      auto t = json::read<Transcript>(*json::parse(a.text));
      ASSERT_TRUE(t.ok());
      std::vector<std::string> texts;
      for (const auto& w : t->words) texts.push_back(w.text);
      EXPECT_EQ(texts, (std::vector<std::string>{"Amen.", "3:16"}));
      EXPECT_EQ(t->words[0].start, 1.5);
      EXPECT_EQ(t->words[0].end, 2.0);
    } else {
      EXPECT_EQ(a.text, c.error);
    }
    std::vector<int> got;
    for (const auto& e : app.events_named("transcript-progress"))
      if (e.payload["stage"] == "Transcribing") got.push_back(e.payload["percent"].get<int>());
    EXPECT_EQ(got, c.transcribing);
    EXPECT_EQ(files_in(audio()), std::vector<std::string>{});
  }
  // The fifteen arguments as whisper.cpp received them.
  auto args = test::read_file(tool_dir() / "args.txt");
  std::string expected;
  for (const auto& s : whisper::whisper_args(models() / "ggml-small.en.bin", audio() / (key + ".wav"), audio() / key,
                                             whisper::thread_count()))
    expected += s + "\n";
  EXPECT_EQ(args, expected);
}

}  // namespace
}  // namespace hx
