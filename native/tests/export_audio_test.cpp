// The audio-only export: its filter graph, names and folders, and real MP3s checked with ffprobe.

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <future>
#include <regex>

#include "export.h"
#include "proc.h"
#include "support.h"

namespace hx {
namespace {

namespace fs = std::filesystem;
using exporting::Segment;

std::string tool(const std::string& program, const std::vector<std::string>& args) {
  auto r = proc::capture(program, args, {.capture_stdout = true, .capture_stderr = true});
  EXPECT_TRUE(r.ok()) << program;
  if (!r) return "";
  EXPECT_EQ(r->exit_code, 0) << proc::describe_args(args) << "\n" << r->err;
  return r->out;
}

TEST(AudioArgs, GraphFollowsSegmentsAndLoudness) {
  const std::vector<std::string> tail{"-vn", "-c:a", "libmp3lame", "-b:a", "192k", "-ar", "44100", "out.mp3"};
  struct Case {
    std::vector<Segment> segments;
    bool normalize;
    std::vector<std::string> middle;
  } cases[] = {
      {{}, false, {"-map", "0:a"}},
      {{}, true, {"-filter_complex", "[0:a]loudnorm=I=-16:TP=-1.5:LRA=11[anorm]", "-map", "[anorm]"}},
      {{{1, 2.5}, {4, 5.0004}},
       false,
       {"-filter_complex",
        "[0:a]atrim=start=1.000:end=2.500,asetpts=PTS-STARTPTS[a0];[0:a]atrim=start=4.000:end=5.000,"
        "asetpts=PTS-STARTPTS[a1];[a0][a1]concat=n=2:v=0:a=1[acut]",
        "-map", "[acut]"}},
      // A negative start counts as 0; an end before the start cuts nothing but keeps its place.
      {{{-3, 1.25}, {9, 2}},
       true,
       {"-filter_complex",
        "[0:a]atrim=start=0.000:end=1.250,asetpts=PTS-STARTPTS[a0];[0:a]atrim=start=9.000:end=9.000,"
        "asetpts=PTS-STARTPTS[a1];[a0][a1]concat=n=2:v=0:a=1[acut];[acut]loudnorm=I=-16:TP=-1.5:LRA=11[anorm]",
        "-map", "[anorm]"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> expected{"-y", "-i", "in.mov"};
    expected.insert(expected.end(), c.middle.begin(), c.middle.end());
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(exporting::audio_args("in.mov", c.segments, c.normalize, "out.mp3"), expected);
  }
}

class AudioExport : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_VIDEOS_DIR", (home_.home() / "Videos").c_str(), 1);
    sermon_ = dir_ / "sermon.mp4";
    tool("ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10:duration=6", "-f", "lavfi",
                    "-i", "sine=frequency=300:sample_rate=48000:duration=6", "-c:v", "libx264", "-preset", "ultrafast",
                    "-c:a", "aac", "-shortest", sermon_.string()});
  }
  void TearDown() override { unsetenv("XDG_VIDEOS_DIR"); }

  test::IsolatedHome home_;
  test::TempDir dir_;
  fs::path sermon_;
};

TEST_F(AudioExport, TwoSegmentsMakeOne44kHz192kMp3OfTheirLength) {
  shell::HeadlessApp app;
  Json args = {{"sourcePath", sermon_.string()},
               {"segments", Json::array({{{"start", 1}, {"end", 2.5}}, {{"start", 4}, {"end", 5}}})},
               {"outputName", "  Easter Sunday! "},
               {"normalizeAudio", true},
               {"outputDir", " " + (dir_ / "out" / "nested").string() + " "}};
  Answer a = test::call_with(app, "export_audio", args);
  ASSERT_TRUE(a.ok) << a.text;
  fs::path out = dir_ / "out" / "nested" / "Easter_Sunday_.mp3";
  EXPECT_EQ(a.text, Json(out.string()).dump());
  std::string probe = tool("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,sample_rate,bit_rate:format=duration",
                                       "-of", "default=nw=1", out.string()});
  EXPECT_NE(probe.find("codec_name=mp3"), std::string::npos) << probe;
  EXPECT_NE(probe.find("sample_rate=44100"), std::string::npos) << probe;
  EXPECT_NE(probe.find("bit_rate=192000"), std::string::npos) << probe;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(probe, m, std::regex("duration=([0-9.]+)"))) << probe;
  EXPECT_NEAR(std::stod(m[1]), 2.5, 0.1);
  EXPECT_TRUE(app.events().empty());
}

// Asked to, the audio export asks before it replaces an MP3 already there; kept, it answers
// none and writes nothing.
TEST_F(AudioExport, AsksBeforeReplacingAnMp3WhenToldTo) {
  const fs::path out = dir_ / "Easter.mp3";
  struct Case {
    Json ask;  // askBeforeReplacing; null leaves the key out
    Json answer;
    bool replaced;
  } cases[] = {{nullptr, nullptr, true}, {true, false, false}, {true, true, true}};
  for (const auto& c : cases) {
    shell::HeadlessApp app(c.answer.is_null() ? Json::array() : Json::array({c.answer}));
    test::write_file(out, "mine");
    Json args = {{"sourcePath", sermon_.string()}, {"segments", Json::array()}, {"outputName", "Easter"},
                 {"normalizeAudio", false}, {"outputDir", dir_.path().string()}};
    if (!c.ask.is_null()) args["askBeforeReplacing"] = c.ask;
    Answer a = test::call_with(app, "export_audio", args);
    ASSERT_TRUE(a.ok) << a.text;
    ASSERT_EQ(app.dialogs().size(), c.ask.is_null() ? 0u : 1u);
    if (!c.ask.is_null()) {
      EXPECT_EQ(app.dialogs()[0].title, "Replace the existing file?");
    }
    EXPECT_EQ(a.text, c.replaced ? Json(out.string()).dump() : "null");
    if (c.replaced) {
      EXPECT_NE(tool("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of", "default=nw=1", out.string()})
                    .find("codec_name=mp3"),
                std::string::npos);
    } else {
      EXPECT_EQ(test::read_file(out), "mine");
    }
  }
}

TEST_F(AudioExport, NamesFoldersAndFailures) {
  fs::path silent = dir_ / "silent.mp4";
  tool("ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10:duration=1", "-c:v",
                  "libx264", "-preset", "ultrafast", silent.string()});
  fs::path videos = home_.home() / "Videos" / "Homilux";
  struct Case {
    Json args;
    std::string expected;  // a regex for the answer's text
    bool ok;
  } cases[] = {
      {{{"sourcePath", sermon_.string()}, {"segments", Json::array()}, {"outputName", "   "}, {"normalizeAudio", false}},
       "\"" + videos.string() + "/Homilux_job_[0-9]+\\.mp3\"", true},
      {{{"sourcePath", sermon_.string()}, {"segments", Json::array()}, {"normalizeAudio", false}, {"outputDir", " "}},
       "\"" + videos.string() + "/Homilux_job_[0-9]+\\.mp3\"", true},
      // A video without sound is refused before anything is made.
      {{{"sourcePath", silent.string()}, {"segments", Json::array()}, {"normalizeAudio", false},
        {"outputDir", (dir_ / "never").string()}},
       "This video has no sound to export", false},
      {{{"sourcePath", (dir_ / "gone.mp4").string()}, {"segments", Json::array()}, {"normalizeAudio", false}},
       ".*/gone\\.mp4 is not a file on disk", false},
      {{{"sourcePath", sermon_.string()}, {"segments", Json::array()}, {"normalizeAudio", false},
        {"outputDir", (dir_ / "sermon.mp4" / "sub").string()}},
       "Could not create .*/sermon\\.mp4/sub: .+", false},
      {{{"sourcePath", sermon_.string()}, {"segments", Json::array({{{"start", 1}}})}, {"normalizeAudio", false}},
       "invalid args `segments` for command `export_audio`: missing field `end`", false},
      {{{"sourcePath", sermon_.string()}, {"segments", Json::array()}},
       "invalid args `normalizeAudio` for command `export_audio`: command export_audio missing required key "
       "normalizeAudio",
       false},
  };
  shell::HeadlessApp app;
  for (const auto& c : cases) {
    Answer a = test::call_with(app, "export_audio", c.args);
    EXPECT_EQ(a.ok, c.ok) << a.text;
    EXPECT_TRUE(std::regex_match(a.text, std::regex(c.expected))) << a.text;
  }
  EXPECT_FALSE(fs::exists(dir_ / "never"));
}

// A file ffmpeg cannot write is named as the user knows it, never by the hidden name the MP3
// has while it is written.
TEST_F(AudioExport, AFailedWriteNamesTheOutput) {
  shell::HeadlessApp app;
  // A folder of the system in which no file can be made, even by the super-user.
  Answer a = test::call_with(app, "export_audio",
                             {{"sourcePath", sermon_.string()}, {"segments", Json::array()}, {"outputName", "Psalm"},
                              {"normalizeAudio", false}, {"outputDir", "/proc/self"}});
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.text.starts_with("Could not write the audio file: ffmpeg exited with code 1: /proc/self/Psalm.mp3: "))
      << a.text;
  EXPECT_EQ(a.text.find(".homilux-"), std::string::npos) << a.text;
}

// An MP3 that could not be written whole (a disk nearly full, where ffmpeg fails to write the
// file's end and still exits with 0, or wholly full) never takes the name: the earlier MP3,
// which the user answered Replace for, stays as it was, and the answer names the lack of space.
TEST_F(AudioExport, AnMp3ThatCouldNotBeWrittenWholeKeepsTheEarlierFile) {
  struct Case {
    std::string what;
    std::size_t left;  // bytes free on the disk
    bool earlier;      // a Keep.mp3 is there already
  } cases[] = {
      {"room for a part, over an earlier MP3", 16 * 1024, true},
      {"no room, over an earlier MP3", 0, true},
      {"no room, in an empty folder", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::SmallDisk disk(512 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const std::string earlier(100 * 1000, 'k');
    if (c.earlier) test::write_file(disk / "Keep.mp3", earlier);
    disk.fill(c.left);
    shell::HeadlessApp app(Json::array({true}));
    Answer a = test::call_with(app, "export_audio",
                               {{"sourcePath", sermon_.string()}, {"segments", Json::array()}, {"outputName", "Keep"},
                                {"normalizeAudio", false}, {"askBeforeReplacing", true},
                                {"outputDir", disk.path().string()}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "Could not write Keep.mp3: No space left on device");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(disk.path()))
      if (e.path().filename() != ".filler") left.push_back(e.path().filename());
    EXPECT_EQ(left, c.earlier ? std::vector<std::string>{"Keep.mp3"} : std::vector<std::string>{});
    if (c.earlier) {
      EXPECT_TRUE(test::read_file(disk / "Keep.mp3") == earlier);
    }
  }
}

// Ranges that hold none of the sermon would write an empty MP3: refused before any folder or
// file is made; a range reaching into it is written.
TEST_F(AudioExport, RangesHoldingNothingOfTheSourceAreRefused) {
  shell::HeadlessApp app;
  const fs::path out = dir_ / "out";
  struct Case {
    Json segments;
    bool ok;
  } cases[] = {
      {Json::array({{{"start", 7}, {"end", 9}}}), false},
      {Json::array({{{"start", 6}, {"end", 8}}}), false},
      {Json::array({{{"start", 2}, {"end", 2}}, {{"start", 4}, {"end", 3}}}), false},
      {Json::array({{{"start", -4}, {"end", -2}}}), false},
      {Json::array({{{"start", 7}, {"end", 9}}, {{"start", 5}, {"end", 8}}}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.segments.dump());
    Answer a = test::call_with(app, "export_audio",
                               {{"sourcePath", sermon_.string()}, {"segments", c.segments}, {"outputName", "Cut"},
                                {"normalizeAudio", false}, {"outputDir", out.string()}});
    EXPECT_EQ(a.ok, c.ok) << a.text;
    if (c.ok) {
      std::smatch m;
      std::string probe = tool("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1",
                                           (out / "Cut.mp3").string()});
      ASSERT_TRUE(std::regex_search(probe, m, std::regex("duration=([0-9.]+)"))) << probe;
      EXPECT_NEAR(std::stod(m[1]), 1.0, 0.1);
    } else {
      EXPECT_EQ(a.text, "Nothing to export: none of the kept ranges holds any part of the video.");
      EXPECT_FALSE(fs::exists(out));
    }
  }
}

// The length of an MP3 as ffprobe reads it; -1 when it cannot.
double seconds(const fs::path& mp3) {
  std::smatch m;
  std::string probe =
      tool("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1", mp3.string()});
  return std::regex_search(probe, m, std::regex("duration=([0-9.]+)")) ? std::stod(m[1]) : -1.0;
}

// Two MP3 exports to out/Sunday.mp3: an older one of twenty minutes of sound, its encode held
// from when it is seen until the newer one, from `newer_source`, has answered.
struct Race {
  Answer older, newer;
};
Race race(const fs::path& dir, const fs::path& newer_source) {
  const fs::path long_talk = dir / "long.wav";
  tool("ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=200:sample_rate=8000:duration=1200",
                  long_talk.string()});
  auto request = [&](const fs::path& source) {
    return Json{{"sourcePath", source.string()}, {"segments", Json::array()}, {"outputName", "Sunday"},
                {"normalizeAudio", false}, {"outputDir", (dir / "out").string()}};
  };
  shell::HeadlessApp app;
  auto older = std::async(std::launch::async, [&] { return test::call_with(app, "export_audio", request(long_talk)); });
  std::vector<pid_t> held;
  test::wait_until([&] {
    for (pid_t pid : test::ffmpeg_children(".part.mp3"))
      if (kill(pid, SIGSTOP) == 0) held.push_back(pid);
    return !held.empty();
  });
  EXPECT_FALSE(held.empty()) << "the older export's ffmpeg was not seen";
  Answer newer = test::call_with(app, "export_audio", request(newer_source));
  for (pid_t pid : held) kill(pid, SIGCONT);
  return {older.get(), newer};
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  return names;
}

// An MP3 export that finishes after a newer one to the same file has written it never takes the
// name: it removes its own file and says why, and the newer file stays.
TEST_F(AudioExport, ASupersededExportNeverReplacesTheNewerFile) {
  const fs::path target = dir_ / "out" / "Sunday.mp3";
  auto [superseded, newer] = race(dir_.path(), sermon_);
  EXPECT_EQ(newer.text, Json(target.string()).dump());
  EXPECT_FALSE(superseded.ok);
  EXPECT_EQ(superseded.text,
            "This export was not saved: a newer export to " + target.string() + " was started after it.");
  EXPECT_NEAR(seconds(target), 6.0, 0.1);
  EXPECT_EQ(names_in(dir_ / "out"), std::vector<std::string>{"Sunday.mp3"});

  // Once the newer one has ended, the next export to the name takes it as usual.
  shell::HeadlessApp app;
  EXPECT_TRUE(test::call_with(app, "export_audio",
                              {{"sourcePath", sermon_.string()}, {"segments", Json::array({{{"start", 1}, {"end", 3}}})},
                               {"outputName", "Sunday"}, {"normalizeAudio", false},
                               {"outputDir", (dir_ / "out").string()}})
                  .ok);
  EXPECT_NEAR(seconds(target), 2.0, 0.1);
}

// A newer MP3 export to the same file that fails holds nothing back: the older one, still
// running when the newer failed, writes its file.
TEST_F(AudioExport, ANewerExportThatFailsLeavesTheFileToTheOlder) {
  const fs::path target = dir_ / "out" / "Sunday.mp3";
  const fs::path corrupt = test::write_file(dir_ / "corrupt.mp4", std::string(4096, 'Z'));
  auto [kept, newer] = race(dir_.path(), corrupt);
  EXPECT_FALSE(newer.ok);
  EXPECT_TRUE(newer.text.starts_with("Could not write the audio file: ffmpeg exited with code 1: " + corrupt.string()))
      << newer.text;
  EXPECT_EQ(kept.text, Json(target.string()).dump());
  EXPECT_NEAR(seconds(target), 1200.0, 1.0);
  EXPECT_EQ(names_in(dir_ / "out"), std::vector<std::string>{"Sunday.mp3"});
}

// An MP3 export never takes the place of the file it is made from, nor of a read-only file: it is
// refused before ffmpeg runs, and the file stays as it was.
TEST_F(AudioExport, NeverReplacesItsSourceOrAReadOnlyFile) {
  const fs::path podcast = dir_ / "Podcast.mp3";
  tool("ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=300:duration=2", podcast.string()});
  const fs::path kept = test::write_file(dir_ / "out" / "Kept.mp3", "an earlier export");
  fs::permissions(kept, fs::perms(0444));
  struct Case {
    fs::path source;
    std::string name;
    fs::path target;
    std::string why;
  } cases[] = {
      {podcast, "Podcast", podcast, "the export is made from that file; choose another name or folder"},
      {sermon_, "Kept", kept, "the file is read-only"},
  };
  shell::HeadlessApp app;
  for (const auto& c : cases) {
    const std::string earlier = test::read_file(c.target);
    Answer a = test::call_with(app, "export_audio",
                               {{"sourcePath", c.source.string()}, {"segments", Json::array()}, {"outputName", c.name},
                                {"normalizeAudio", false}, {"outputDir", c.target.parent_path().string()}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "Could not save " + c.target.string() + ": " + c.why);
    EXPECT_TRUE(test::read_file(c.target) == earlier) << "the file was replaced";
    for (const auto& e : fs::directory_iterator(c.target.parent_path()))
      EXPECT_FALSE(e.path().filename().string().starts_with(".homilux-")) << e.path();
  }
}

// An ffmpeg that cannot run at all (and so lists no encoders) gets the message about the MP3
// encoder, not its own failure. The ffmpeg search runs once per process, so this runs in a
// fresh copy of the test program.
TEST_F(AudioExport, WithoutTheMp3EncoderTheAnswerSaysHowToGetIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fs::path broken = test::write_script(dir_ / "ffmpeg", "#!/bin/sh\nexit 1\n");
  test::ScopedEnv ffmpeg("HOMILUX_FFMPEG", broken.string());
  auto run = [&] {
    shell::HeadlessApp app;
    Answer a = test::call_with(app, "export_audio",
                               {{"sourcePath", sermon_.string()}, {"segments", Json::array()}, {"normalizeAudio", false},
                                {"outputDir", dir_.path().string()}});
    bool right = !a.ok && a.text ==
                              "This ffmpeg build cannot write MP3 \u2014 install it with `sudo apt install ffmpeg` and "
                              "try again.";
    if (!right) fprintf(stderr, "answer: %s\n", a.text.c_str());
    std::_Exit(right ? 0 : 1);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace hx
