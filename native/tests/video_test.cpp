// Opening videos and media, proxies with their filmstrip, and frame grabs, on media made by the
// real ffmpeg.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <future>
#include <set>

#include "export.h"
#include "ffmpeg.h"
#include "proc.h"
#include "support.h"
#include "transcript.h"
#include "util/cache.h"
#include "util/codec.h"
#include "video.h"

namespace hx {
namespace {

namespace fs = std::filesystem;

// Runs a media tool to the end and returns its standard output; fails the test on a bad exit.
std::string tool(const std::string& program, const std::vector<std::string>& args) {
  auto r = proc::capture(program, args, {.capture_stdout = true, .capture_stderr = true});
  EXPECT_TRUE(r.ok()) << program;
  if (!r) return "";
  EXPECT_EQ(r->exit_code, 0) << program << " " << proc::describe_args(args) << "\n" << r->err;
  return r->out;
}

fs::path make_video(const fs::path& out, const std::string& size, double seconds, int rate = 25) {
  tool("ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i",
                  "testsrc2=size=" + size + ":rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds),
                  "-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds), "-c:v", "libx264",
                  "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", out.string()});
  return out;
}

Json ok_json(const Answer& a) {
  EXPECT_TRUE(a.ok) << a.text;
  auto j = json::parse(a.text);
  return j ? *j : Json();
}

// The media of these tests, each made on first use (ctest runs every test in its own process).
class Media : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = new test::TempDir("homilux-video"); }
  static void TearDownTestSuite() { delete dir_; }

  static fs::path made(const std::string& name, const std::function<void(const fs::path&)>& make) {
    fs::path p = *dir_ / name;
    if (!fs::exists(p)) make(p);
    return p;
  }
  static fs::path sermon() {
    return made("sermon 1080p.mp4", [](const fs::path& p) { make_video(p, "1920x1080", 3); });
  }
  static fs::path short_video() {
    return made("one second.mp4", [](const fs::path& p) { make_video(p, "320x180", 1); });
  }
  // Ten minutes of a tiny picture: quick to make, and a proxy build of many seconds.
  static fs::path ten_minutes() {
    return made("ten minutes.mp4", [](const fs::path& p) { make_video(p, "160x90", 600, 10); });
  }
  static fs::path long_video() {
    return made("fifteen.mp4", [](const fs::path& p) { make_video(p, "320x180", 15, 10); });
  }
  // A raw H.264 stream carries no duration that ffmpeg can print.
  static fs::path raw() {
    return made("no-duration.h264", [](const fs::path& p) {
      tool("ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=10:duration=1", "-c:v",
                      "libx264", "-preset", "ultrafast", "-f", "h264", p.string()});
    });
  }
  // Sound and no pictures.
  static fs::path tone() {
    return made("tone.m4a", [](const fs::path& p) {
      tool("ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "aac",
                      p.string()});
    });
  }
  // 4 s at 10 frames a second whose brightness grows with time, so a picture tells its time.
  static fs::path ramp() {
    return made("ramp.mp4", [](const fs::path& p) {
      tool("ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i",
                      "color=c=black:s=160x90:r=10:d=4,format=yuv420p,geq=lum='16+50*T':cb=128:cr=128", "-c:v",
                      "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", p.string()});
    });
  }
  // One second of picture with sound that is not AAC-LC: MP3, or AAC of the Main profile.
  static fs::path mp3_sound() {
    return made("mp3 sound.mkv", [](const fs::path& p) {
      tool("ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=1", "-f",
                      "lavfi", "-i", "sine=frequency=440:duration=1", "-c:v", "libx264", "-preset", "ultrafast",
                      "-pix_fmt", "yuv420p", "-c:a", "libmp3lame", "-shortest", p.string()});
    });
  }
  static fs::path main_profile_sound() {
    return made("main profile sound.mp4", [](const fs::path& p) {
      tool("ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=1", "-f",
                      "lavfi", "-i", "sine=frequency=440:duration=1", "-c:v", "libx264", "-preset", "ultrafast",
                      "-pix_fmt", "yuv420p", "-c:a", "aac", "-profile:a", "aac_main", "-shortest", p.string()});
    });
  }
  static fs::path text() {
    return made("notes.mp4", [](const fs::path& p) { test::write_file(p, "this is not a video\n"); });
  }

  static test::TempDir* dir_;
  test::IsolatedHome home_;
};
test::TempDir* Media::dir_ = nullptr;

TEST_F(Media, DialogsChooseTitleFilterAndAccess) {
  struct Case {
    std::string command;
    std::string args;
    Json answer;  // the scripted dialog answer
    std::string title;
    std::string filter;
    std::size_t extensions;
    std::string result;  // "null", "info" or an error text
    bool granted;
  } cases[] = {
      {"pick_video", "{}", nullptr, "Open a video", "Video", 6, "null", false},
      {"pick_video", "{}", sermon().string(), "Open a video", "Video", 6, "info", true},
      {"pick_video", "{}", Json{{"error", "no display"}}, "Open a video", "Video", 6, "File dialog failed: no display",
       false},
      {"pick_video", "{}", "relative.mp4", "Open a video", "Video", 6,
       "Unusable file selection: relative.mp4 is not a local file path", false},
      {"pick_video", "{}", dir_->path().string(), "Open a video", "Video", 6,
       dir_->path().string() + " is not a file on disk", false},
      {"pick_media", R"({"kind":"audio"})", sermon().string(), "Choose background music", "Audio", 7, "info", false},
      {"pick_media", R"({"kind":"Audio"})", sermon().string(), "Add a clip to the sequence", "Video", 6, "info", false},
      {"pick_media", R"({"kind":"video"})", nullptr, "Add a clip to the sequence", "Video", 6, "null", false},
      {"pick_media", R"({"kind":"audio"})", (*dir_ / "gone.mp3").string(), "Choose background music", "Audio", 7,
       (*dir_ / "gone.mp3").string() + " is not a file on disk", false},
  };
  for (const auto& c : cases) {
    shell::HeadlessApp app(Json::array({c.answer}));
    Answer a = test::call(app, c.command, c.args);
    SCOPED_TRACE(c.command + " " + c.args + " " + c.answer.dump());
    auto dialogs = app.dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, "open");
    EXPECT_EQ(dialogs[0].title, c.title);
    ASSERT_TRUE(dialogs[0].filter);
    EXPECT_EQ(dialogs[0].filter->name, c.filter);
    EXPECT_EQ(dialogs[0].filter->extensions.size(), c.extensions);
    if (c.result == "null") {
      EXPECT_TRUE(a.ok);
      EXPECT_EQ(a.text, "null");
    } else if (c.result == "info") {
      Json j = ok_json(a);
      EXPECT_EQ(j["path"], sermon().string());
      EXPECT_EQ(j["filename"], "sermon 1080p.mp4");
      EXPECT_NEAR(j["duration"].get<double>(), 3.0, 0.1);
    } else {
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.text, c.result);
    }
    EXPECT_EQ(app.granted().count(sermon()), c.granted ? 1u : 0u);
    if (!c.granted) { EXPECT_TRUE(app.granted().empty()); }
  }
  shell::HeadlessApp app;
  test::call(app, "pick_media", R"({"kind":"audio"})");
  EXPECT_EQ(app.dialogs()[0].filter->extensions,
            (std::vector<std::string>{"mp3", "wav", "m4a", "aac", "ogg", "flac", "aiff"}));
}

TEST_F(Media, LoadLocalTrimsAndOpensUnreadableVideosWithoutDuration) {
  shell::HeadlessApp app;
  Json j = ok_json(test::call_with(app, "load_local", {{"path", " \t" + sermon().string() + "\u00a0\n"}}));
  EXPECT_EQ(j["path"], sermon().string());
  EXPECT_TRUE(app.granted().count(sermon()));

  j = ok_json(test::call_with(app, "load_local", {{"path", text().string()}}));
  EXPECT_EQ(j.dump(), Json({{"path", text().string()}, {"filename", "notes.mp4"}, {"duration", nullptr}}).dump());

  Answer a = test::call_with(app, "load_local", {{"path", dir_->path().string() + "  "}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, dir_->path().string() + " is not a file on disk");
  a = test::call(app, "load_local", R"({"path":7})");
  EXPECT_EQ(a.text, "invalid args `path` for command `load_local`: invalid type: integer `7`, expected a string");
}

TEST(Filmstrip, IntervalIsATwentiethOfTheVideoAndAtLeastATenthOfASecond) {
  struct Case {
    double duration;
    std::string filter;
  } cases[] = {
      {1, "fps=1/0.1000,scale=140:-2"},      {600, "fps=1/30.0000,scale=140:-2"},
      {0.5, "fps=1/0.1000,scale=140:-2"},    {45, "fps=1/2.2500,scale=140:-2"},
      {3, "fps=1/0.1500,scale=140:-2"},      {7.77777, "fps=1/0.3889,scale=140:-2"},
  };
  for (const auto& c : cases) EXPECT_EQ(video::filmstrip_filter(c.duration), c.filter) << c.duration;
}

std::vector<int> percents(const shell::HeadlessApp& app) {
  std::vector<int> out;
  for (const auto& e : app.events_named("proxy-progress")) out.push_back(e.payload.get<int>());
  return out;
}

TEST_F(Media, ProxyIs480LinesWithKeyFramesEvery15AndAFilmstripThatIsReused) {
  shell::HeadlessApp app;
  Json j = ok_json(test::call_with(app, "prepare_proxy", {{"path", sermon().string()}}));
  fs::path proxy = j["proxyPath"].get<std::string>();
  fs::path proxies = home_.cache() / "proxies";
  std::string key = cache::cache_key(sermon());
  EXPECT_EQ(proxy, proxies / ("proxy_" + key + ".mp4"));

  // Percents only grow, stay below 100 and never repeat.
  auto sent = percents(app);
  ASSERT_FALSE(sent.empty());
  for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_LT(sent[i - 1], sent[i]);
  EXPECT_LE(sent.back(), 99);

  std::string stream = tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "stream=width,height,codec_name", "-of", "csv=p=0", proxy.string()});
  EXPECT_EQ(stream, "h264,854,480\n");
  std::string keys = tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=key_frame",
                                      "-of", "csv=p=0", proxy.string()});
  std::vector<int> key_frames;
  int n = 0;
  for (char ch : keys)
    if (ch == '0' || ch == '1') {
      if (ch == '1') key_frames.push_back(n);
      ++n;
    }
  EXPECT_EQ(n, 75);
  EXPECT_EQ(key_frames, (std::vector<int>{0, 15, 30, 45, 60}));
  EXPECT_TRUE(tool("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name", "-of",
                               "csv=p=0", proxy.string()})
                  .starts_with("aac"));

  // 3 s / 20 = 0.15 s a picture: the full twenty, 140 wide, sorted, each granted to the page.
  auto thumbs = j["thumbnails"];
  ASSERT_EQ(thumbs.size(), 20u);
  for (std::size_t i = 0; i < thumbs.size(); ++i) {
    fs::path t = thumbs[i].get<std::string>();
    EXPECT_EQ(t, proxies / fmt::format("thumb_{}_{:02}.jpg", key, i + 1));
    EXPECT_TRUE(app.granted().count(t));
  }
  EXPECT_EQ(tool("ffprobe", {"-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0",
                             thumbs[0].get<std::string>()}),
            "140,78\n");
  EXPECT_TRUE(app.granted().count(proxy));
  for (const auto& e : fs::directory_iterator(proxies))
    EXPECT_FALSE(e.path().filename().string().starts_with(".homilux-")) << e.path();

  // Same prefix, other extensions: never listed. Entries the page could not load are passed
  // over, and the listing goes on past them.
  test::write_file(proxies / ("thumb_" + key + "_21.JPG"), "x");
  test::write_file(proxies / ("thumb_" + key + "_22.jpeg"), "x");
  fs::create_symlink(proxies / "gone.jpg", proxies / ("thumb_" + key + "_00.jpg"));
  fs::create_directory(proxies / ("thumb_" + key + "_05a.jpg"));
  if (::geteuid() != 0) {  // root reads it all the same
    fs::path locked = test::write_file(proxies / ("thumb_" + key + "_10a.jpg"), "x");
    fs::permissions(locked, fs::perms::none);
  }
  auto before = fs::last_write_time(proxy);
  shell::HeadlessApp again;
  Json k = ok_json(test::call_with(again, "prepare_proxy", {{"path", sermon().string()}}));
  EXPECT_EQ(k, j);
  EXPECT_TRUE(again.events().empty());
  EXPECT_EQ(fs::last_write_time(proxy), before);
}

double media_duration(const fs::path& media) {
  return std::stod(tool("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", media.string()}));
}

// Churches record every Sunday to the same name: a recording copied over last week's gets a
// proxy and a filmstrip of its own, whatever time the copy carries; the same file again is
// never built twice.
TEST_F(Media, ARecordingCopiedOverAnEarlierOneGetsItsOwnProxyAndFilmstrip) {
  using namespace std::chrono_literals;
  const auto now = std::chrono::system_clock::now();
  test::TempDir folder("homilux-sunday");
  const fs::path sunday = folder / "Sunday Service.mp4";
  test::copy_over(sermon(), sunday, now - 7 * 24h);
  shell::HeadlessApp first;
  Json last_week = ok_json(test::call_with(first, "prepare_proxy", {{"path", sunday.string()}}));
  ASSERT_EQ(last_week["thumbnails"].size(), 20u);
  const fs::path proxy = last_week["proxyPath"].get<std::string>();

  struct Case {
    std::string name;
    fs::path recording;
    std::chrono::system_clock::time_point modified;
    double duration;
    std::size_t pictures;
  } cases[] = {
      // Shorter: pictures 11 to 20 of the earlier filmstrip must not be listed with its ten.
      {"copied over this week", short_video(), now, 1, 10},
      {"copied keeping a time older than the proxy (cp -p)", ramp(), now - 14 * 24h, 4, 20},
      {"from a camera whose clock runs years ahead", long_video(), now + 3650 * 24h, 15, 20},
  };
  std::string earlier_picture = test::read_file(last_week["thumbnails"][0].get<std::string>());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::copy_over(c.recording, sunday, c.modified);
    shell::HeadlessApp app;
    Json j = ok_json(test::call_with(app, "prepare_proxy", {{"path", sunday.string()}}));
    EXPECT_EQ(j["proxyPath"], proxy.string());
    EXPECT_FALSE(percents(app).empty()) << "the proxy was not built again";
    EXPECT_NEAR(media_duration(proxy), c.duration, 0.15);
    ASSERT_EQ(j["thumbnails"].size(), c.pictures);
    std::string picture = test::read_file(j["thumbnails"][0].get<std::string>());
    EXPECT_NE(picture, earlier_picture) << "the filmstrip is the earlier recording's";
    earlier_picture = picture;

    // The same file again, also after a change that leaves its content alone: used as it is.
    fs::permissions(sunday, fs::perms::others_read, fs::perm_options::remove);
    auto before = fs::last_write_time(proxy);
    shell::HeadlessApp again;
    EXPECT_EQ(ok_json(test::call_with(again, "prepare_proxy", {{"path", sunday.string()}})), j);
    EXPECT_TRUE(again.events().empty());
    EXPECT_EQ(fs::last_write_time(proxy), before);
  }
}

// The digest of a file's first sound stream as it is stored (its packets, not decoded).
std::string stored_sound(const fs::path& media) {
  return tool("ffmpeg", {"-v", "error", "-i", media.string(), "-map", "0:a:0", "-c", "copy", "-f", "md5", "-"});
}

TEST_F(Media, ProxySoundIsTheSourcesOwnAacOrEncodedToAac) {
  struct Case {
    std::string what;
    fs::path source;
    bool kept;  // the source's own AAC, packet for packet
  } cases[] = {
      {"AAC-LC", short_video(), true},
      {"MP3", mp3_sound(), false},
      {"AAC of the Main profile", main_profile_sound(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    shell::HeadlessApp app;
    Json j = ok_json(test::call_with(app, "prepare_proxy", {{"path", c.source.string()}}));
    fs::path proxy = j["proxyPath"].get<std::string>();
    EXPECT_EQ(tool("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name,profile",
                               "-of", "csv=p=0", proxy.string()}),
              "aac,LC\n");
    EXPECT_EQ(stored_sound(proxy) == stored_sound(c.source), c.kept);
    EXPECT_EQ(j["thumbnails"].size(), 10u);
  }
}

TEST_F(Media, FilmstripCountFollowsTheDurationAndNeedsOne) {
  struct Case {
    fs::path source;
    std::size_t pictures;
    bool progress;
  } cases[] = {
      {short_video(), 10, true},  // 1 s: the 0.1 s lower bound
      {raw(), 0, false}, // no duration: a proxy, but no progress and no filmstrip
  };
  for (const auto& c : cases) {
    shell::HeadlessApp app;
    Json j = ok_json(test::call_with(app, "prepare_proxy", {{"path", c.source.string()}}));
    SCOPED_TRACE(c.source.string());
    EXPECT_TRUE(fs::is_regular_file(j["proxyPath"].get<std::string>()));
    EXPECT_EQ(j["thumbnails"].size(), c.pictures);
    EXPECT_EQ(!percents(app).empty(), c.progress);
  }
}

// The brightness of each frame of a video (or of each picture), as ffmpeg decodes it.
std::vector<int> brightness(const fs::path& media) {
  std::string raw = tool("ffmpeg", {"-v", "error", "-i", media.string(), "-vf", "scale=1:1,format=gray", "-f",
                                    "rawvideo", "-"});
  return std::vector<int>(raw.begin(), raw.end());
}

TEST_F(Media, FilmstripPicturesShowTheSourceAtEvenSteps) {
  shell::HeadlessApp app;
  Json j = ok_json(test::call_with(app, "prepare_proxy", {{"path", ramp().string()}}));
  // 4 s / 20: picture n shows the source at 0.2 * n s, which is frame 2n at 10 frames a second.
  std::vector<int> frames = brightness(ramp());
  ASSERT_EQ(frames.size(), 40u);
  auto thumbs = j["thumbnails"];
  ASSERT_EQ(thumbs.size(), 20u);
  for (std::size_t n = 0; n < thumbs.size(); ++n) {
    std::vector<int> picture = brightness(thumbs[n].get<std::string>());
    ASSERT_EQ(picture.size(), 1u);
    auto nearest = std::min_element(frames.begin(), frames.end(), [&](int a, int b) {
      return std::abs(a - picture[0]) < std::abs(b - picture[0]);
    });
    EXPECT_EQ(nearest - frames.begin(), static_cast<long>(2 * n)) << "picture " << n + 1;
    EXPECT_LE(std::abs(*nearest - picture[0]), 2) << "picture " << n + 1;
  }
}

TEST_F(Media, FilmstripFailureStillGivesTheWholeProxyAndAWarning) {
  struct Case {
    std::string name;
    fs::path source;
    double duration;
    std::string obstacle;  // a folder in the way of this picture
    std::size_t pictures;
  } cases[] = {
      {"no pictures in the source", tone(), 2, "", 0},
      {"a picture that cannot be written", short_video(), 1, "_03.jpg", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path proxies = home_.cache() / "proxies";
    fs::remove_all(proxies);
    std::string key = cache::cache_key(c.source);
    if (!c.obstacle.empty()) fs::create_directories(proxies / ("thumb_" + key + c.obstacle));
    shell::HeadlessApp app;
    ::testing::internal::CaptureStderr();
    Answer a = test::call_with(app, "prepare_proxy", {{"path", c.source.string()}});
    std::string warnings = ::testing::internal::GetCapturedStderr();
    Json j = ok_json(a);
    fs::path proxy = j["proxyPath"].get<std::string>();
    EXPECT_EQ(proxy, proxies / ("proxy_" + key + ".mp4"));
    EXPECT_NEAR(std::stod(tool("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                           proxy.string()})),
                c.duration, 0.1);
    ASSERT_EQ(j["thumbnails"].size(), c.pictures);
    for (std::size_t i = 0; i < c.pictures; ++i)
      EXPECT_EQ(j["thumbnails"][i], (proxies / fmt::format("thumb_{}_{:02}.jpg", key, i + 1)).string());
    EXPECT_TRUE(warnings.starts_with("homilux: warning: filmstrip generation failed: ffmpeg exited with code 1"))
        << warnings;
    auto sent = percents(app);
    for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_LT(sent[i - 1], sent[i]);
  }
}

TEST_F(Media, FailedProxyLeavesNothingAndIsTriedAgain) {
  struct Case {
    fs::path source;
    rlim_t file_size_cap;
    std::string error;  // the start of the answer
  } cases[] = {
      {text(), RLIM_INFINITY, "ffmpeg exited with code"},  // not a video: fails at once
      // The proxy outgrows the cap partway through the encode, after filmstrip pictures were
      // written: the write that failed is named.
      {sermon(), 100 * 1024, "Could not store the proxy: File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.string());
    fs::path proxy = home_.cache() / "proxies" / ("proxy_" + cache::cache_key(c.source) + ".mp4");
    for (int attempt = 0; attempt < 2; ++attempt) {
      shell::HeadlessApp app;
      Answer a;
      {
        test::FileSizeCap cap(c.file_size_cap);
        a = test::call_with(app, "prepare_proxy", {{"path", c.source.string()}});
      }
      EXPECT_FALSE(a.ok);
      EXPECT_TRUE(a.text.starts_with(c.error)) << a.text;
      EXPECT_FALSE(fs::exists(proxy));
      EXPECT_EQ(std::distance(fs::directory_iterator(home_.cache() / "proxies"), fs::directory_iterator()), 0);
      EXPECT_TRUE(app.granted().empty());
    }
  }
  shell::HeadlessApp app;
  Answer a = test::call_with(app, "prepare_proxy", {{"path", (*dir_ / "missing.mp4").string()}});
  EXPECT_EQ(a.text, (*dir_ / "missing.mp4").string() + " is not a file on disk");
}

// A proxy that could not be written whole (the cache's disk nearly full, where ffmpeg fails to
// write the file's end and still exits with 0) is no proxy: the build fails naming the lack of
// space and leaves nothing, so the next call builds again.
TEST_F(Media, AProxyThatCouldNotBeWrittenWholeIsNotKept) {
  const fs::path proxies = home_.cache() / "proxies";
  fs::create_directories(proxies);
  test::SmallDisk disk(1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  fs::remove(proxies);
  fs::create_directory_symlink(disk.path(), proxies);
  disk.fill(24 * 1024);
  shell::HeadlessApp app;
  Answer a = test::call_with(app, "prepare_proxy", {{"path", sermon().string()}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Could not store the proxy: No space left on device");
  EXPECT_FALSE(fs::exists(proxies / ("proxy_" + cache::cache_key(sermon()) + ".mp4")));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(disk.path()))
    if (e.path().filename() != ".filler") left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{});
  EXPECT_TRUE(app.granted().empty());
  fs::remove(proxies);
}

// The application killed mid-build: its ffmpeg goes with it, and the half-written proxy it
// leaves is removed by the next start; while the build's process lives, its file is left alone.
TEST_F(Media, AKilledApplicationLeavesNoPartialProxyBehind) {
  const fs::path source = ten_minutes();
  const fs::path proxies = home_.cache() / "proxies";
  const std::string args = json::dump({{"path", source.string()}});
  pid_t harness = ::fork();
  if (harness == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execl(HOMILUX_HARNESS, HOMILUX_HARNESS, "prepare_proxy", args.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(harness, 0);
  // Whatever the build writes before its proxy is whole.
  auto partials = [&] {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(proxies, ec))
      if (e.path().extension() == ".mp4" && e.path().filename() != "proxy_" + cache::cache_key(source) + ".mp4")
        out.push_back(e.path());
    return out;
  };
  std::vector<pid_t> ffmpeg;
  bool started = test::wait_until([&] {
    ffmpeg = test::children_named(harness, "ffmpeg");
    return !ffmpeg.empty();
  });
  bool writing = started && test::wait_until([&] { return !partials().empty(); });
  shell::HeadlessApp app;
  // Another start while the build runs: its file is still being written.
  exporting::remove_stale_partials(app);
  const std::vector<fs::path> live = partials();
  ::kill(harness, SIGKILL);
  ::waitpid(harness, nullptr, 0);
  ASSERT_TRUE(started) << "ffmpeg was not seen running";
  ASSERT_TRUE(writing) << "no partial proxy appeared";
  EXPECT_EQ(live.size(), 1u);
  bool gone = test::wait_until([&] { return !test::running(ffmpeg[0]); });
  if (!gone) ::kill(ffmpeg[0], SIGKILL);
  EXPECT_TRUE(gone) << "ffmpeg ran on after the application was killed";
  const std::vector<fs::path> left = partials();
  ASSERT_EQ(left.size(), 1u);

  exporting::remove_stale_partials(app);
  EXPECT_FALSE(fs::exists(left[0])) << left[0];
  EXPECT_TRUE(partials().empty());
  EXPECT_FALSE(fs::exists(proxies / ("proxy_" + cache::cache_key(source) + ".mp4")));
  EXPECT_EQ(test::notes_left(home_.cache()), 0u);
}

TEST_F(Media, TwoBuildsOfOneSourceShareOneEncode) {
  shell::HeadlessApp app;
  Json args = {{"path", short_video().string()}};
  auto first = std::async(std::launch::async, [&] { return test::call_with(app, "prepare_proxy", args); });
  auto second = std::async(std::launch::async, [&] { return test::call_with(app, "prepare_proxy", args); });
  Json a = ok_json(first.get());
  Json b = ok_json(second.get());
  EXPECT_EQ(a, b);
  EXPECT_EQ(a["thumbnails"].size(), 10u);
  // One encode sends each percent once; two overlapping ones would repeat them.
  auto sent = percents(app);
  EXPECT_EQ(std::set<int>(sent.begin(), sent.end()).size(), sent.size());
}

TEST_F(Media, GrabFrameSeeksClampsAndCleansUp) {
  test::TempDir scratch("homilux-grab");
  test::ScopedEnv tmpdir("TMPDIR", scratch.path().string());

  // What ffmpeg itself gives at a seek time, to compare the grab with.
  auto reference = [&](const std::string& at) {
    fs::path out = *dir_ / ("ref_" + at + ".png");
    tool("ffmpeg", {"-y", "-v", "error", "-ss", at, "-i", long_video().string(), "-frames:v", "1", out.string()});
    return "data:image/png;base64," + codec::base64_encode(test::read_file(out));
  };
  struct Case {
    fs::path source;
    double time;
    std::string expected;  // a data URL, or the start of the error text
  } cases[] = {
      {long_video(), -5, reference("0.000")},
      {long_video(), 12.3456, reference("12.346")},
      {long_video(), 1000, "Could not read the frame: No such file or directory"},
      {text(), 1, "Could not read that frame: ffmpeg exited with code"},
      {*dir_ / "missing.mp4", 1, (*dir_ / "missing.mp4").string() + " is not a file on disk"},
  };
  EXPECT_NE(reference("0.000"), reference("12.346"));
  shell::HeadlessApp app;
  for (const auto& c : cases) {
    Answer a = test::call_with(app, "grab_frame", {{"sourcePath", c.source.string()}, {"time", c.time}});
    SCOPED_TRACE(c.time);
    if (c.expected.starts_with("data:")) {
      ASSERT_TRUE(a.ok) << a.text;
      EXPECT_EQ(json::parse(a.text)->get<std::string>(), c.expected);
    } else {
      EXPECT_FALSE(a.ok);
      EXPECT_TRUE(a.text.starts_with(c.expected)) << a.text;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 0);
  }
}

}  // namespace
}  // namespace hx
