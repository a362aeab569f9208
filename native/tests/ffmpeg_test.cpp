// ffmpeg: parsing of its texts, probes and runners on media generated here with the real
// ffmpeg, and the once-per-process search, which runs in fresh copies of this program (a
// stand-in ffmpeg beside the copy; no ffmpeg anywhere inside a private mount namespace).

#include "ffmpeg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <unistd.h>

#include "proc.h"
#include "support.h"

namespace hx {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_script;

// ---- texts ----

TEST(ParseTimestampAfter, Table) {
  // Each row pairs a text and a marker with the seconds expected after the marker's first
  // occurrence; an empty expectation means the parse must yield nothing.
  struct Case {
    std::string_view text, marker;
    std::optional<double> expected;
  };
  // Traced from the rows: "00:01:02.50" is 0·3600 + 1·60 + 2.5 = 62.5, and "1:2:3:4" reads only
  // three pieces, 3600 + 120 + 3 = 3723. A leading minus, "N/A", fewer than three pieces, an empty
  // piece or a second decimal point all give nothing.
  const Case cases[] = {
      {"  Duration: 00:01:02.50, start: 0.000000, bitrate: 1 kb/s", "Duration: ", 62.5},
      {"  Duration: 01:00:00.00, start", "Duration: ", 3600},
      {"  Duration: N/A, bitrate: N/A", "Duration: ", std::nullopt},
      {"frame=  1 fps=0.0 q=0.0 size=0kB time=00:00:07.04 bitrate=", "time=", 7.04},
      {"time=-00:00:00.02 bitrate=", "time=", std::nullopt},
      {"time= \t00:00:01.5", "time=", 1.5},  // white space after the marker is skipped
      {"time=1:2", "time=", std::nullopt},    // only two pieces
      {"time=1:2:", "time=", std::nullopt},   // an empty third piece
      {"time=1:2:3:4", "time=", 3723},        // pieces after the third are ignored
      {"time=0:0:1.2.3", "time=", std::nullopt},
      {"time=::", "time=", std::nullopt},
      {"no marker", "time=", std::nullopt},
      {"time=00:00:01 then time=00:00:09", "time=", 1},  // the first occurrence
      {"time=N/A", "time=", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ffmpeg::parse_timestamp_after(c.text, c.marker);
    // Presence is compared with ASSERT first, so the dereference of the expected value below only
    // happens when both sides hold one.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (got) { EXPECT_DOUBLE_EQ(*got, *c.expected) << c.text; }
  }
}

// parse_dimensions and parse_fps read the same text, so each row fixes what both take from one
// ffprobe-style stream listing.
TEST(ProbeLines, DimensionsAndFrameRate) {
  using Size = std::pair<std::uint32_t, std::uint32_t>;
  // An empty size or rate means that parser must report nothing for the text.
  struct Case {
    std::string text;
    std::optional<Size> size;
    std::optional<double> fps;
  };
  // A full stream line as ffmpeg prints it: a codec tag with an 'x', a "[SAR 1:1 DAR 16:9]" block
  // and several rates, of which only "29.97 fps" is the one wanted.
  const std::string h264 =
      "  Stream #0:0(und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), "
      "1920x1080 [SAR 1:1 DAR 16:9], 29.97 fps, 29.97 tbr, 30k tbn (default)\n";
  // The rows expect a rate of 480 to be kept but 0 and 1000 dropped, a width of 16385 or
  // 4294967296 to be passed over, "+1280x+720" to be read as 1280x720, and nothing from an Audio
  // line. From the two-line text, the rows expect no size even though the second line holds
  // 1280x720, while the 1 fps still comes from the first line.
  const Case cases[] = {
      {h264, Size{1920, 1080}, 29.97},
      // The codec tag (0x31637661) is the first token with an 'x'; its left side 0 fails.
      {"Stream #0:0: Video: mpeg4 (mp4v / 0x7634706D), 640x360, 25 fps\r\n", Size{640, 360}, 25},
      // Only the first video line counts.
      {"Stream #0:0: Video: png, 8x8, 1 fps\nStream #0:1: Video: h264, 1280x720, 30 fps\n",
       std::nullopt, 1},
      {"Stream #0:0: Video: h264, 1280x720, 1000 fps\n", Size{1280, 720}, std::nullopt},
      {"Stream #0:0: Video: h264, 1280x720, 0 fps\n", Size{1280, 720}, std::nullopt},
      {"Stream #0:0: Video: h264, 16384x16, 480 fps\n", Size{16384, 16}, 480},
      {"Stream #0:0: Video: h264, 16385x720, +1280x+720, fps\n", Size{1280, 720}, std::nullopt},
      {"Stream #0:0: Video: h264, 4294967296x720, -1280x720\n", std::nullopt, std::nullopt},
      {"fps Stream #0:0: Video: h264\n", std::nullopt, std::nullopt},  // "fps" as first token
      {"Stream #0:0: Audio: aac, 44100 Hz, 1920x1080, 30 fps\n", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // EXPECT_EQ on two optionals checks presence and value together, so a wrong size and a missing
    // size both fail here.
    EXPECT_EQ(ffmpeg::parse_dimensions(c.text), c.size) << c.text;
    auto fps = ffmpeg::parse_fps(c.text);
    ASSERT_EQ(fps.has_value(), c.fps.has_value()) << c.text;
    if (fps) { EXPECT_DOUBLE_EQ(*fps, *c.fps) << c.text; }
  }
}

// ---- the real ffmpeg ----

class RealFfmpeg : public ::testing::Test {
 protected:
  // Runs once before any test of the suite and builds every media file the tests read into one
  // shared folder. The && chain stops at the first ffmpeg that fails, and ok_ records whether all
  // files were made.
  static void SetUpTestSuite() {
    // Heap-held so the folder outlives the individual tests; TearDownTestSuite deletes it.
    dir_ = new TempDir("homilux-ffmpeg");
    // 3 s of picture and tone; a picture-only file; a file whose audio comes after the video;
    // sound alone; a raw stream, whose header states no length.
    auto make = [](const std::vector<std::string>& args) {
      // -nostdin keeps ffmpeg from reading the terminal, "-v error" limits its output to errors,
      // and -y lets it overwrite without asking.
      std::vector<std::string> all = {"-nostdin", "-v", "error", "-y"};
      all.insert(all.end(), args.begin(), args.end());
      // Only an exit code of 0 counts as a generated file.
      return proc::capture("ffmpeg", all, {}).value().exit_code == 0;
    };
    // The files cover: picture with tone; picture alone; two AAC tracks; an AAC and an MP3 track;
    // AAC at the Main profile; MP3 alone; and a bare H.264 stream with no container.
    ok_ = make({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-f", "lavfi", "-i", "sine",
                "-t", "3", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                (*dir_ / "av.mp4").string()}) &&
          make({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "1", "-c:v", "libx264",
                "-preset", "ultrafast", (*dir_ / "video only.mp4").string()}) &&
          make({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i", "sine",
                "-f", "lavfi", "-i", "sine=frequency=880", "-map", "0", "-map", "1", "-map", "2",
                "-t", "1", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                (*dir_ / "two audio.mkv").string()}) &&
          make({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i", "sine",
                "-f", "lavfi", "-i", "sine=frequency=880", "-map", "0", "-map", "1", "-map", "2",
                "-t", "1", "-c:v", "libx264", "-preset", "ultrafast", "-c:a:0", "aac", "-c:a:1", "libmp3lame",
                (*dir_ / "aac and mp3.mkv").string()}) &&
          make({"-f", "lavfi", "-i", "sine=duration=2", "-c:a", "aac", "-profile:a", "aac_main",
                (*dir_ / "main profile.m4a").string()}) &&
          make({"-f", "lavfi", "-i", "sine=duration=2", "-c:a", "libmp3lame", (*dir_ / "tone.mp3").string()}) &&
          make({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=10:duration=1", "-c:v", "libx264", "-preset",
                "ultrafast", "-f", "h264", (*dir_ / "raw.h264").string()});
  }
  static void TearDownTestSuite() { delete dir_; }
  // The skip comes before the ok_ check, so a machine without ffmpeg skips these tests instead of
  // failing them on media that could not be made.
  void SetUp() override {
    if (!ffmpeg::find_ffmpeg()) GTEST_SKIP() << "no ffmpeg on this machine";
    ASSERT_TRUE(ok_) << "could not generate the test media";
  }
  // Joins a file name onto the shared folder.
  static fs::path media(std::string_view name) { return *dir_ / name; }
  static inline TempDir* dir_ = nullptr;
  static inline bool ok_ = false;
};

TEST_F(RealFfmpeg, OneProbeAnswersEveryFact) {
  using Size = std::pair<std::uint32_t, std::uint32_t>;
  // Per the rows, aac_lc_audio is true only for the files whose audio is all AAC at the default
  // profile. It is false once an MP3 track or the Main profile appears, and false when there is no
  // audio.
  struct Case {
    std::string file;
    std::optional<double> duration;  // within 0.1 s
    bool has_audio;
    std::optional<Size> dimensions;
    std::optional<double> fps;
    bool aac_lc_audio;
  };
  // The raw stream has picture facts but no duration, because its header states no length. The
  // missing file yields every fact empty.
  const Case cases[] = {
      {"av.mp4", 3.0, true, Size{1920, 1080}, 30, true},
      {"video only.mp4", 1.0, false, Size{320, 240}, 25, false},
      {"two audio.mkv", 1.0, true, Size{320, 240}, 25, true},
      {"aac and mp3.mkv", 1.0, true, Size{320, 240}, 25, false},
      {"main profile.m4a", 2.0, true, std::nullopt, std::nullopt, false},
      {"tone.mp3", 2.0, true, std::nullopt, std::nullopt, false},
      {"raw.h264", std::nullopt, false, Size{640, 360}, 10, false},
      // Nothing to read: no facts, never a failure.
      {"missing.mp4", std::nullopt, false, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ffmpeg::MediaInfo info = ffmpeg::probe(media(c.file));
    ASSERT_EQ(info.duration.has_value(), c.duration.has_value());
    // Durations are checked within 0.1 s, because the encoded length can differ slightly from the
    // requested -t.
    if (c.duration) { EXPECT_NEAR(*info.duration, *c.duration, 0.1); }
    EXPECT_EQ(info.has_audio, c.has_audio);
    EXPECT_EQ(info.dimensions, c.dimensions);
    // The rates are compared exactly, so 30 and 25 must come out as exact doubles.
    EXPECT_EQ(info.fps, c.fps);
    EXPECT_EQ(info.aac_lc_audio, c.aac_lc_audio);
    // probe_duration must agree with probe's duration, including when both are empty.
    EXPECT_EQ(ffmpeg::probe_duration(media(c.file)), info.duration);
  }
}

// The real ffmpeg's lists are matched by whole name and case: "sub" and "Subtitles" are not found,
// although "subtitles" is.
TEST_F(RealFfmpeg, FiltersAndEncoders) {
  EXPECT_TRUE(ffmpeg::has_filter("subtitles"));
  EXPECT_FALSE(ffmpeg::has_filter("sub"));
  EXPECT_TRUE(ffmpeg::has_filter("loudnorm"));
  EXPECT_FALSE(ffmpeg::has_filter("Subtitles"));
  EXPECT_TRUE(ffmpeg::has_encoder("libx264"));
  EXPECT_TRUE(ffmpeg::has_encoder("aac"));
  EXPECT_FALSE(ffmpeg::has_encoder("no_such_encoder"));
}

TEST_F(RealFfmpeg, RunWithProgressReportsChangesUpTo99) {
  TempDir out;
  std::vector<int> seen;
  // Re-encoding the 3 s file makes ffmpeg print "time=" progress texts for the callback to turn
  // into percents.
  auto args = std::vector<std::string>{"-nostdin", "-y", "-i", media("av.mp4").string(), "-c:v", "libx264",
                                       "-preset", "ultrafast", (out / "copy.mp4").string()};
  auto r = ffmpeg::run_with_progress(args, 3.0, [&](int p) { seen.push_back(p); });
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_FALSE(seen.empty());
  // Every reported value lies in 0..99, so 100 is never reported, and no value repeats the one
  // before it, so the callback only fires on a change.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_GE(seen[i], 0);
    EXPECT_LE(seen[i], 99);
    if (i) { EXPECT_NE(seen[i], seen[i - 1]); }
  }

  seen.clear();
  // A duration of 0 gives no scale for percents: the run still succeeds but the callback never
  // fires.
  EXPECT_TRUE(ffmpeg::run_with_progress(args, 0, [&](int p) { seen.push_back(p); }).ok());
  EXPECT_TRUE(seen.empty());

  auto bad = ffmpeg::run_with_progress({"-nostdin", "-i", media("missing.mp4").string()}, 3.0, [](int) {});
  ASSERT_FALSE(bad.ok());
  // The error has the form "ffmpeg exited with code N: " followed by ffmpeg's own last message.
  EXPECT_EQ(bad.error(), "ffmpeg exited with code 1: " + media("missing.mp4").string() + ": No such file or directory");
}

TEST_F(RealFfmpeg, RunQuiet) {
  TempDir out;
  EXPECT_TRUE(ffmpeg::run_quiet({"-nostdin", "-y", "-i", media("av.mp4").string(), "-frames:v", "1",
                                 (out / "frame.png").string()})
                  .ok());
  EXPECT_TRUE(fs::is_regular_file(out / "frame.png"));
  auto bad = ffmpeg::run_quiet({"-nostdin", "-i", media("missing.mp4").string()});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "ffmpeg exited with code 1: " + media("missing.mp4").string() + ": No such file or directory");

  // An output that cannot grow: the reason is the write's failure, not the encoders'
  // statistics ffmpeg prints after it ("[aac @ 0x...] Qavg: ...").
  const fs::path capped = out / "capped.mp4";
  // The cap lives only inside the lambda, so its destructor runs before the assertions and before
  // later tests.
  Status full = [&] {
    // 64 KiB is far less than 4 s of 640x360 video, so the output file hits the cap while it is
    // being written.
    test::FileSizeCap cap(64 * 1024);
    return ffmpeg::run_quiet({"-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=s=640x360:d=4", "-f", "lavfi", "-i",
                              "sine=d=4", "-c:v", "libx264", "-c:a", "aac", "-shortest", capped.string()});
  }();
  ASSERT_FALSE(full.ok());
  EXPECT_TRUE(full.error().starts_with("ffmpeg exited with code 1: ")) << full.error();
  // "File too large" is the system's text for a write past the file-size limit. It must be the
  // error's last words, even though ffmpeg prints encoder statistics after it.
  EXPECT_TRUE(full.error().ends_with("File too large")) << full.error();
}

// ---- the search, in fresh processes ----

// The child side: these run only inside a copy started by the tests below.
bool in_child(std::string_view mode) {
  // getenv returns null when the variable is unset, so the null check must come before the
  // comparison.
  const char* m = std::getenv("HOMILUX_SEARCH_CHILD");
  return m && mode == m;
}

TEST(SearchChild, Shipped) {
  if (!in_child("shipped")) GTEST_SKIP() << "runs inside SearchOnce.PrefersTheShippedExecutable";
  auto found = ffmpeg::find_ffmpeg();
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, fs::read_symlink("/proc/self/exe").parent_path() / "ffmpeg");
  // The stand-in echoes its arguments' "time=" texts on its error output.
  struct Case {
    double duration;
    std::string output;
    std::vector<int> percents;
  };
  // Traced for 120 s: 60 s gives 50; the repeated 60 s gives nothing; 30 s gives 25, since a lower
  // value is still reported; 120 s and 180 s both cap at 99, which is reported once; the negative
  // time is ignored. For 200 s, 1 s is 0.5 %, which rounds to 1, and 0.98 s is 0.49 %, which
  // rounds to 0.
  const Case cases[] = {
      {120, "time=00:01:00.00\\rtime=00:01:00.00\\rtime=00:00:30.00\\rtime=00:02:00.00\\r"
            "time=00:03:00.00\\rtime=-00:00:00.02\\r",
       {50, 25, 99}},
      {200, "time=00:00:01.00\\n", {1}},          // 0.5 rounds away from zero
      {200, "time=00:00:00.98\\r\\n", {0}},       // 0.49
      {120, "frame=1 time=N/A\\r", {}},
      {0, "time=00:00:01.00\\r", {}},
      {-5, "time=00:00:01.00\\r", {}},
  };
  for (const auto& c : cases) {
    std::vector<int> seen;
    auto r = ffmpeg::run_with_progress({c.output}, c.duration, [&](int p) { seen.push_back(p); });
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(seen, c.percents) << c.output;
  }
  EXPECT_TRUE(ffmpeg::has_filter("subtitles"));
  EXPECT_FALSE(ffmpeg::has_filter("sub"));
  EXPECT_TRUE(ffmpeg::has_encoder("libmp3lame"));
  EXPECT_FALSE(ffmpeg::has_encoder("subtitles"));
  auto info = ffmpeg::probe("any.mp4");
  EXPECT_EQ(info.dimensions, std::make_pair(1280u, 720u));
  EXPECT_EQ(info.duration, 5.0);
  EXPECT_EQ(ffmpeg::probe_duration("any.mp4"), 5.0);
}

TEST(SearchChild, Nothing) {
  if (!in_child("nothing")) GTEST_SKIP() << "runs inside SearchOnce.NoFfmpegAnywhere";
  // No fixed install location holds one.
  ffmpeg::set_fixed_locations({std::getenv("HOMILUX_SEARCH_DIR") + std::string("/usr/bin/ffmpeg"),
                               std::getenv("HOMILUX_SEARCH_DIR") + std::string("/opt/local/bin/ffmpeg")});
  EXPECT_FALSE(ffmpeg::ffmpeg_available());
  EXPECT_FALSE(ffmpeg::ffmpeg_available());
  EXPECT_FALSE(ffmpeg::probe_duration("/tmp/x.mp4"));
  auto info = ffmpeg::probe("/tmp/x.mp4");
  // With no ffmpeg, every query gives an empty answer rather than an error.
  EXPECT_FALSE(info.duration || info.has_audio || info.dimensions || info.fps);
  EXPECT_FALSE(ffmpeg::has_filter("subtitles"));
  EXPECT_FALSE(ffmpeg::has_encoder("libmp3lame"));
  auto q = ffmpeg::run_quiet({"-version"});
  ASSERT_FALSE(q.ok());
  EXPECT_EQ(q.error(), ffmpeg::kNotFound);
  bool called = false;
  // Running needs an ffmpeg, so both runners fail with the not-found text instead of trying to
  // start anything.
  auto p = ffmpeg::run_with_progress({}, 10, [&](int) { called = true; });
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error(),
            "ffmpeg could not be found. Homilux normally ships its own; if you are running from "
            "source, build it with tools/build-ffmpeg.sh.");
  // The progress callback must not fire when nothing was run.
  EXPECT_FALSE(called);
  // Through the router, as the page asks it.
  shell::HeadlessApp app;
  auto a = test::call(app, "ffmpeg_available");
  // The router call itself succeeds; the answer "false" is carried in its text.
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, "false");
}

// Copies this test program into `dir` and runs one child test there.
struct ChildRun {
  // Set only when the child exits with 0 and reports exactly one passed test. A child that skipped
  // reports "0 tests", so it never counts as passed.
  bool passed = false;
  std::string output;
};
ChildRun run_copy(const fs::path& dir, std::string_view mode, const std::string& filter,
                  const std::vector<std::string>& wrapper = {}) {
  fs::path copy = dir / "search_child";
  fs::copy_file(fs::read_symlink("/proc/self/exe"), copy, fs::copy_options::overwrite_existing);
  // owner_all sets read, write and execute for the owner, so the copy can be started.
  fs::permissions(copy, fs::perms::owner_all);
  // The child reads this variable through in_child, so only the one matching child test runs past
  // its skip.
  test::ScopedEnv child("HOMILUX_SEARCH_CHILD", std::string(mode));
  // Any wrapper words come first and start the copy; with none, args.front() is the copy itself.
  std::vector<std::string> args = wrapper;
  args.push_back(copy.string());
  args.push_back("--gtest_filter=" + filter);
  auto r = proc::capture(args.front(), {args.begin() + 1, args.end()},
                         {.capture_stdout = true, .capture_stderr = true});
  ChildRun out;
  // When capturing fails, the run counts as not passed, with no output to show.
  if (!r) return out;
  // Both streams are kept so a failure message shows the child's whole report.
  out.output = r->out + r->err;
  out.passed = r->exit_code == 0 && r->out.find("[  PASSED  ] 1 test") != std::string::npos;
  return out;
}

using test::ScopedEnv;

TEST(SearchOnce, PrefersTheShippedExecutable) {
  TempDir dir;
  write_script(dir / "ffmpeg", R"(case "$1" in
  -filters) printf ' ... sub2video          |->V       (internal)\n T.. subtitles         V->V       Render text subtitles onto input video using the libass library.\n' ;;
  -encoders) printf ' A....D libmp3lame           libmp3lame MP3 (MPEG audio layer 3) (codec mp3)\n' ;;
  -i) printf '  Duration: 00:00:05.00, start: 0.000000\n    Stream #0:0: Video: h264 (avc1 / 0x31637661), yuv420p, 1280x720, 30 fps\n' >&2; exit 1 ;;
  *) printf "$1" >&2 ;;
esac)");
  // A folder, a missing file and an empty text in the variable are all passed over.
  for (std::string value : {dir.path().string(), (dir / "missing").string(), std::string()}) {
    // Each value is set only for one child run and restored when the loop body ends.
    ScopedEnv env("HOMILUX_FFMPEG", value);
    auto r = run_copy(dir.path(), "shipped", "SearchChild.Shipped");
    EXPECT_TRUE(r.passed) << "HOMILUX_FFMPEG=" << value << "\n" << r.output;
  }
}

TEST(SearchOnce, NoFfmpegAnywhere) {
  TempDir dir;
  // A stand-in `which` that counts its calls and finds nothing; the one search must not repeat.
  auto bin = dir / "bin";
  fs::create_directories(bin);
  // Each call appends one "called" line to which.log and then fails, so the log counts how many
  // times the search looked through PATH.
  write_script(bin / "which", "echo called >> " + (dir / "which.log").string() + "; exit 1");
  // The child searches fixed locations inside `dir` (see SearchChild.Nothing), where none is;
  // a folder where one would be is passed over.
  fs::create_directories(dir / "usr" / "bin" / "ffmpeg");
  // An empty optional removes the variable for the child rather than setting it to an empty text.
  ScopedEnv env("HOMILUX_FFMPEG", std::nullopt);
  ScopedEnv path("PATH", bin.string() + ":/nonexistent");
  ScopedEnv search_dir("HOMILUX_SEARCH_DIR", dir.path().string());
  auto r = run_copy(dir.path(), "nothing", "SearchChild.Nothing");
  EXPECT_TRUE(r.passed) << r.output;
  // Exactly one line shows that the child's repeated queries searched only once.
  EXPECT_EQ(test::read_file(dir / "which.log"), "called\n");
}

}  // namespace
}  // namespace hx

namespace hx {
namespace {

// tools/build-ffmpeg.sh, the script the not-found message names, run against a stand-in source
// tree (its configure and make only pretend; a real ffmpeg build takes far too long for a test).
TEST(BuildScript, BuildsFromASourceTreeAndPointsToTheDistributionWithout) {
  TempDir dir;
  // HOMILUX_SOURCE_ROOT is supplied by the build, so the script is found whatever the working
  // folder is.
  const std::string script = std::string(HOMILUX_SOURCE_ROOT) + "/tools/build-ffmpeg.sh";
  auto run = [&](const std::vector<std::string>& args) {
    return proc::capture(script, args, {.capture_stdout = true, .capture_stderr = true}).value();
  };

  // With no arguments the script exits with 2 and explains itself; on Debian its text also names
  // the package install command.
  auto none = run({});
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_NE(none.err.find("no ffmpeg source tree given"), std::string::npos) << none.err;
  if (fs::exists("/etc/debian_version")) {
    EXPECT_NE(none.err.find("sudo apt-get install ffmpeg"), std::string::npos) << none.err;
  }
  // A single argument, a folder that has no configure yet, is refused with the same code 2.
  EXPECT_EQ(run({dir.path().string()}).exit_code, 2);

  // Development files are found through pkg-config; stand-in .pc files say they are there.
  for (std::string lib : {"x264", "x265", "libass"})
    test::write_file(dir / "pc" / (lib + ".pc"), "Name: " + lib + "\nDescription: x\nVersion: 1\n");
  ScopedEnv pc("PKG_CONFIG_PATH", (dir / "pc").string());
  auto tree = [&](std::string_view name, std::string_view filters) {
    auto src = dir / name;
    // The fake configure records its arguments and pulls the value of --prefix= out of them. It
    // then writes a Makefile whose install step copies ffmpeg.in to <prefix>/bin/ffmpeg.
    write_script(src / "configure",
                 "echo \"$@\" > configure.args\n"
                 "prefix=$(echo \"$@\" | tr ' ' '\\n' | sed -n 's/^--prefix=//p')\n"
                 "printf 'all:\\n\\ttrue\\ninstall:\\n\\tmkdir -p %s/bin && cp " +
                     (src / "ffmpeg.in").string() + " %s/bin/ffmpeg\\n' \"$prefix\" \"$prefix\" > Makefile");
    write_script(src / "ffmpeg.in",
                 "case \"$2\" in\n"
                 "  -encoders) printf ' V..... libx264 x\\n V..... libx265 x\\n A..... libmp3lame x\\n A..... aac x\\n' ;;\n"
                 "  -filters) printf '" + std::string(filters) + "' ;;\n"
                 "esac");
    return src;
  };
  // This tree lists subtitles, loudnorm, overlay, amix and concat among its filters.
  auto good = tree("good", " ... subtitles V->V x\\n ... loudnorm A->A x\\n ... overlay VV->V x\\n"
                           " ... amix N->A x\\n ... concat N->N x\\n");
  auto dest = dir / "out" / "ffmpeg";
  auto built = run({good.string(), dest.string()});
  EXPECT_EQ(built.exit_code, 0) << built.err;
  EXPECT_TRUE(fs::is_regular_file(dest));
  // access with X_OK returns 0 only when the installed file can be executed.
  EXPECT_EQ(access(dest.c_str(), X_OK), 0);

  // This tree lacks the subtitles filter, so the script must exit with 1, name the missing filter
  // and leave no ffmpeg at the destination.
  auto no_libass = tree("bare", " ... loudnorm A->A x\\n ... overlay VV->V x\\n");
  auto dest2 = dir / "out2" / "ffmpeg";
  auto refused = run({no_libass.string(), dest2.string()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("has no subtitles filter"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(dest2));
}

}  // namespace
}  // namespace hx
