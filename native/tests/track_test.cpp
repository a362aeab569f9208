#include "track.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fmt/format.h>

#include "support.h"
#include "util/cache.h"

namespace hx::track {
namespace {

namespace fs = std::filesystem;
using exporting::Segment;
using hx::test::TempDir;

std::vector<double> repeat(double value, std::size_t count) { return std::vector<double>(count, value); }

std::vector<double> concat(std::vector<double> a, const std::vector<double>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(TrackPlanCamera, EmptyAndStillInputsGiveOnePoint) {
  EXPECT_EQ(plan_camera({}), (std::vector<TrackPoint>{{0, 0.5}}));
  // A locked-off shot: no motion anywhere, every position becomes the centre.
  auto still = fill_and_smooth(std::vector<Sample>(40));
  EXPECT_EQ(plan_camera(still), (std::vector<TrackPoint>{{0, 0.5}}));
  // 0.03 away from the camera is inside the start band: the operator does not react.
  auto subject = concat({0.5}, repeat(0.53, 80));
  EXPECT_EQ(plan_camera(subject), (std::vector<TrackPoint>{{0, 0.5}}));
}

TEST(TrackPlanCamera, JumpAcceleratesBrakesAndSettles) {
  auto positions = concat(repeat(0.2, 4), repeat(0.8, 60));  // jump at 1 s, 16 s in all
  auto path = plan_camera(positions);
  ASSERT_GT(path.size(), 10u);
  EXPECT_EQ(path.front(), (TrackPoint{0, 0.2}));
  EXPECT_NEAR(path.back().x, 0.8, 0.02475);

  double top_speed = 0;
  double previous_speed = 0;
  for (std::size_t i = 1; i < path.size(); ++i) {
    double dt = path[i].t - path[i - 1].t;
    double dx = path[i].x - path[i - 1].x;
    ASSERT_GT(dt, 0.0) << i;
    EXPECT_GE(std::abs(dx), 0.0006 - 1e-12) << "point " << i << " moved too little to be emitted";
    EXPECT_NEAR(std::round(path[i].t / 0.02) * 0.02, path[i].t, 1e-9) << "off the step grid";
    double speed = dx / dt;
    EXPECT_LE(std::abs(speed), 0.2 + 1e-9) << "at t=" << path[i].t;
    top_speed = std::max(top_speed, speed);
    // Back-to-back steps show the velocity change per step.
    if (i > 1 && std::abs(dt - 0.02) < 1e-9 && std::abs(path[i - 1].t - path[i - 2].t - 0.02) < 1e-9) {
      EXPECT_LE(std::abs(speed - previous_speed), 0.008 + 1e-9) << "at t=" << path[i].t;
    }
    previous_speed = speed;
  }
  EXPECT_NEAR(top_speed, 0.2, 1e-9) << "a jump of 0.6 widths should reach the top speed";
  // Nothing before the jump starts pulling the target away.
  EXPECT_GT(path[1].t, 0.75);
}

// Once moving, the camera keeps following until it is within the keep band, far inside the
// band that starts it: a subject drifting slowly across the stage is followed in one smooth
// pan, close behind, instead of in a stop-and-go of catching up and falling back.
TEST(TrackPlanCamera, KeepsFollowingASlowDriftOnceMoving) {
  std::vector<double> positions = repeat(0.2, 4);
  for (int i = 0; i < 56; ++i) positions.push_back(0.3 + 0.01 * i);  // 0.04 widths a second
  auto path = plan_camera(positions);
  auto target = [&](double t) {
    double d = 4 * t;
    auto k = static_cast<std::size_t>(d);
    if (k + 1 >= positions.size()) return positions.back();
    return positions[k] + (positions[k + 1] - positions[k]) * (d - static_cast<double>(k));
  };
  std::size_t following = 0;
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (path[i].t < 6 || path[i].t > 14.5) continue;  // the catch-up after the jump; the stop
    ++following;
    EXPECT_NEAR(path[i].t - path[i - 1].t, 0.02, 1e-9) << "the camera paused at t=" << path[i - 1].t;
    EXPECT_LT(std::abs(target(path[i].t) - path[i].x), 0.035) << "fell behind at t=" << path[i].t;
  }
  EXPECT_GT(following, 400u);  // 8.5 s of 0.02 s steps
}

TEST(TrackPlanCamera, StopsAtTheFrameEdge) {
  auto path = plan_camera(concat({0.9}, repeat(1.0, 40)));
  for (const auto& p : path) EXPECT_LE(p.x, 1.0);
  EXPECT_NEAR(path.back().x, 1.0, 0.02475);
}

TEST(TrackSmoothing, WindowMapCutsOffAtTheEnds) {
  auto sum = [](std::span<const double> w) { double s = 0; for (double v : w) s += v; return s; };
  EXPECT_EQ(window_map({1, 2, 3, 4, 5}, 1, sum), (std::vector<double>{3, 6, 9, 12, 9}));
  EXPECT_EQ(window_map({1, 2, 3}, 0, sum), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(window_map({}, 4, sum), (std::vector<double>{}));
  EXPECT_EQ(window_map({1, 2}, SIZE_MAX, sum), (std::vector<double>{3, 3}));
}

TEST(TrackSmoothing, FillsGapsThenMedianAndMean) {
  struct Case {
    const char* name;
    std::vector<Sample> samples;
    std::vector<double> expected;  // a prefix of the answer; the answer has the input's length
  };
  std::vector<Sample> middle_gap;
  for (int i = 0; i < 10; ++i) middle_gap.push_back(0.3);
  for (int i = 0; i < 10; ++i) middle_gap.push_back(std::nullopt);
  for (int i = 0; i < 10; ++i) middle_gap.push_back(0.7);
  const Case cases[] = {
      {"empty", {}, {}},
      {"nothing moved", {std::nullopt, std::nullopt, std::nullopt}, {0.5, 0.5, 0.5}},
      {"leading gap takes the first position", {std::nullopt, std::nullopt, 0.2, std::nullopt}, {0.2, 0.2, 0.2, 0.2}},
      // The gap holds 0.3 (not the 0.7 after it, not a blend), so the first 16 stay exactly 0.3.
      {"middle gap holds the last position", middle_gap, repeat(0.3, 16)},
      // Even-length windows at the ends take the upper middle value.
      {"short windows take the upper middle", {0.0, 1.0}, {1.0, 1.0}},
  };
  for (const auto& c : cases) {
    auto got = fill_and_smooth(c.samples);
    ASSERT_EQ(got.size(), c.samples.size()) << c.name;
    for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_DOUBLE_EQ(got[i], c.expected[i]) << c.name << " [" << i << "]";
  }
  auto gap = fill_and_smooth(middle_gap);
  EXPECT_DOUBLE_EQ(gap.back(), 0.7);
}

TEST(TrackCommands, RemapsPointsOntoTheOutputTimeline) {
  struct Case {
    const char* name;
    std::vector<TrackPoint> points;
    std::vector<Segment> segments;
    std::string expected;
  };
  const std::vector<Segment> two = {{10, 20}, {30, 40}};
  const Case cases[] = {
      {"kept points move, removed ones go",
       {{5, 0.2}, {15, 0.5}, {25, 0.0}, {35, 1.0}, {45, 0.5}}, two,
       "5.000 crop x 657.0;\n15.000 crop x 1314.0;\n"},
      {"segment ends are inclusive", {{10, 0.0}, {20, 0.0}, {30, 0.0}}, two,
       "0.000 crop x 0.0;\n10.000 crop x 0.0;\n10.000 crop x 0.0;\n"},
      {"no segments keep the source time", {{0, 0.5}, {12.34, 958.5 / 1920}}, {},
       "0.000 crop x 657.0;\n12.340 crop x 655.5;\n"},
      {"every point removed: one line at the first point", {{25, 1.0}, {26, 0.0}}, two,
       "0.000 crop x 1314.0;\n"},
      {"no points: centred", {}, two, "0.000 crop x 657.0;\n"},
      // The cut treats a negative start as 0 and a reversed range as empty; the camera must agree.
      {"negative start counts as 0", {{5, 0.5}}, {{-5, 10}}, "5.000 crop x 657.0;\n"},
      {"reversed range is empty", {{35, 0.5}}, {{20, 10}, {30, 40}}, "5.000 crop x 657.0;\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(command_file(c.points, 1920, 606, c.segments), c.expected) << c.name;
}

TEST(TrackCommands, CropXIsClampedToTheFrame) {
  struct Case {
    double x;
    std::uint32_t width, crop;
    double expected;
  };
  const Case cases[] = {
      {0.0, 1920, 606, 0.0}, {1.0, 1920, 606, 1314.0}, {0.5, 1920, 606, 657.0},
      {0.1, 1920, 606, 0.0},  {0.95, 1920, 606, 1314.0}, {0.5, 606, 606, 0.0}, {0.7, 500, 606, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(initial_crop_x({{0, c.x}}, c.width, c.crop, {}), c.expected) << c.x << " " << c.width;
    EXPECT_EQ(command_file({{0, c.x}}, c.width, c.crop, {}), fmt::format("0.000 crop x {:.1f};\n", c.expected));
  }
  EXPECT_EQ(command_file({{0, 0.0}}, 606, 606, {}), "0.000 crop x 0.0;\n");  // never "-0.0"
}

TEST(TrackCommands, InitialCropFollowsTheFirstKeptPoint) {
  const std::vector<Segment> two = {{10, 20}, {30, 40}};
  EXPECT_DOUBLE_EQ(initial_crop_x({}, 1920, 606, two), 657.0);
  EXPECT_DOUBLE_EQ(initial_crop_x({{0, 0.0}, {12, 1.0}, {31, 0.5}}, 1920, 606, two), 1314.0);
  EXPECT_DOUBLE_EQ(initial_crop_x({{0, 0.0}, {25, 1.0}}, 1920, 606, two), 0.0);  // none kept: first
  EXPECT_DOUBLE_EQ(initial_crop_x({{0, 1.0}, {25, 0.0}}, 1920, 606, {}), 1314.0);
}

TEST(TrackPointJson, ReadsBothFormsWritesObjects) {
  auto read = [](const char* text) { return json::read_text<std::vector<TrackPoint>>(text); };
  auto both = read(R"([{"t":1,"x":0.25,"extra":true},[2.5,0.75]])");
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(*both, (std::vector<TrackPoint>{{1, 0.25}, {2.5, 0.75}}));
  EXPECT_EQ(json::dump(json::write(*both)), R"([{"t":1.0,"x":0.25},{"t":2.5,"x":0.75}])");

  const char* broken[] = {R"([{"t":1}])", R"([{"t":1,"x":2,"x":3}])", R"([[1]])", R"([[1,2,3]])",
                          R"([[1,"a"]])", R"(["x"])", R"({"t":1,"x":2})", R"([{"t":null,"x":1}])"};
  for (const char* text : broken) EXPECT_FALSE(read(text)) << text;
  EXPECT_EQ(read(R"([{"t":1}])").error(), "missing field `x`");
}

// How ffmpeg ends after the frames matter, and the real ffmpeg cannot be made to fail on cue:
// stand-in executables that write raw frames and then exit as told. ffmpeg is found once per
// process, so each case runs in a fresh copy of this program.
TEST(TrackAnalyseEnding, ExitAfterFramesDecidesTheAnswer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    const char* body;      // what the stand-in does when asked for raw frames
    const char* expected;  // the answer, as printed below (a regular expression: "." is any)
  };
  const Case cases[] = {
      {"partial last frame is dropped", "head -c 36000 /dev/zero; exit 0", "ok 1 points from 0.500, progress 25 100"},
      {"moving frames", "head -c 14400 /dev/zero; head -c 14400 /dev/zero | tr '\\000' '\\377'; exit 0",
       "ok 1 points from 0.497, progress 25 100"},  // mean column 79.5 of 160
      {"error exit after frames", "head -c 43200 /dev/zero; exit 3",
       "The motion analysis failed to read this video"},
      {"killed after frames", "head -c 43200 /dev/zero; kill -9 $$", "The motion analysis failed to read this video"},
      {"no frames at all", "exit 1", "This video has no readable frames"},
  };
  for (const auto& c : cases) {
    TempDir dir("homilux-track-standin");
    auto tool = test::write_script(
        dir / "ffmpeg",
        fmt::format("case \"$*\" in\n  *rawvideo*) ;;\n"
                    "  *) echo '  Duration: 00:00:01.00, start: 0.000000, bitrate: 1 kb/s' >&2; exit 1;;\n"
                    "esac\n{}",
                    c.body));
    EXPECT_EXIT(
        {
          setenv("HOMILUX_FFMPEG", tool.c_str(), 1);
          std::string progress;
          auto r = analyse(dir / "in.mp4", [&](int p) { progress += fmt::format(" {}", p); });
          if (r) std::fprintf(stderr, "ok %zu points from %.3f, progress%s\n", r->size(), r->front().x, progress.c_str());
          else std::fprintf(stderr, "%s\n", r.error().c_str());
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), c.expected)
        << c.name;
  }
}

// Real ffmpeg on generated media from here on.
class TrackAnalyse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("homilux-track");
    // A white box sliding right at 40 px/s over 6 s (centre 0.125 → 0.875 of the width), and a
    // box that never moves.
    make("moving.mp4",
         "color=c=black:s=320x180:d=6:r=25[bg];color=c=white:s=40x60:r=25[box];"
         "[bg][box]overlay=x='20+t*40':y=60:shortest=1");
    make("still.mp4", "color=c=black:s=320x180:d=3:r=25,drawbox=x=200:y=60:w=40:h=60:color=white:t=fill");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static void make(const char* name, const char* graph) {
    auto cmd = fmt::format("ffmpeg -nostdin -v error -y -f lavfi -i \"{}\" -pix_fmt yuv420p -c:v libx264 -preset ultrafast '{}'",
                           graph, (dir_->path() / name).string());
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  static std::filesystem::path file(const char* name) { return dir_->path() / name; }
  static TempDir* dir_;
};
TempDir* TrackAnalyse::dir_ = nullptr;

TEST_F(TrackAnalyse, FollowsAMovingBox) {
  std::vector<int> progress;
  auto path = analyse(file("moving.mp4"), [&](int p) { progress.push_back(p); });
  ASSERT_TRUE(path) << path.error();
  ASSERT_GT(path->size(), 5u);
  EXPECT_LT(path->front().x, 0.3);
  EXPECT_GT(path->back().x, path->front().x + 0.35) << "the camera should follow the box right";
  for (std::size_t i = 1; i < path->size(); ++i) EXPECT_GE((*path)[i].x, (*path)[i - 1].x - 1e-9) << i;

  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]);
  EXPECT_GE(progress[progress.size() - 2], 90);
}

TEST_F(TrackAnalyse, StillPictureAndBadInput) {
  auto still = analyse(file("still.mp4"), nullptr);
  ASSERT_TRUE(still) << still.error();
  EXPECT_EQ(*still, (std::vector<TrackPoint>{{0, 0.5}}));

  auto junk = test::write_file(dir_->path() / "junk.mp4", "not a video at all");
  auto bad = analyse(junk, nullptr);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "This video has no readable frames");
  auto missing = analyse(dir_->path() / "gone.mp4", nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "This video has no readable frames");
}

TEST_F(TrackAnalyse, CameraPathUsesAndFillsTheCache) {
  test::IsolatedHome home;
  shell::HeadlessApp app;
  auto source = file("moving.mp4");
  auto cache = cache_file(app, source);
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->parent_path().filename(), "tracks");
  EXPECT_EQ(cache->filename(), cache::cache_key(source) + ".json");

  int calls = 0;
  auto fresh = camera_path(app, source, [&](int) { ++calls; });
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_GT(calls, 0);
  auto stored = read_cache(*cache);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, *fresh);

  // A readable cached path is used as it is, even an empty one; no analysis runs.
  for (const char* text : {"[[0,0.25]]", "[]"}) {
    test::write_file(*cache, text);
    ASSERT_TRUE(cache::mark_made_from(*cache, *cache::source_stamp(source)));
    calls = 0;
    auto cached = camera_path(app, source, [&](int) { ++calls; });
    ASSERT_TRUE(cached);
    EXPECT_EQ(*cached, *json::read_text<std::vector<TrackPoint>>(text)) << text;
    EXPECT_EQ(calls, 0) << text;
  }

  // A broken file is replaced by a fresh analysis.
  test::write_file(*cache, "[{\"t\":0,");
  ASSERT_TRUE(cache::mark_made_from(*cache, *cache::source_stamp(source)));
  auto again = camera_path(app, source, nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *fresh);
  EXPECT_EQ(read_cache(*cache), std::optional(*fresh));
}

// A vertical export of a recording copied over last week's follows this week's preacher: the
// camera path is analysed again, whatever time the copy carries, and then serves its later
// exports; the same file is never analysed twice.
TEST_F(TrackAnalyse, ARecordingCopiedOverAnEarlierOneIsAnalysedAgain) {
  using namespace std::chrono_literals;
  const auto now = std::chrono::system_clock::now();
  test::IsolatedHome home;
  shell::HeadlessApp app;
  TempDir folder("homilux-sunday");
  const auto sunday = folder / "Sunday Service.mp4";
  const auto still_path = analyse(file("still.mp4"), nullptr);
  const auto moving_path = analyse(file("moving.mp4"), nullptr);
  ASSERT_TRUE(still_path && moving_path);
  ASSERT_NE(*still_path, *moving_path);
  test::copy_over(file("still.mp4"), sunday, now - 7 * 24h);
  auto last_week = camera_path(app, sunday, nullptr);
  ASSERT_TRUE(last_week) << last_week.error();
  ASSERT_EQ(*last_week, *still_path);

  struct Case {
    std::string name;
    const char* recording;
    std::chrono::system_clock::time_point modified;
    std::vector<TrackPoint> expected;
  } cases[] = {
      {"copied over this week", "moving.mp4", now, *moving_path},
      {"copied keeping a time older than the track (cp -p)", "still.mp4", now - 14 * 24h, *still_path},
      {"from a camera whose clock runs years ahead", "moving.mp4", now + 3650 * 24h, *moving_path},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::copy_over(file(c.recording), sunday, c.modified);
    int calls = 0;
    auto path = camera_path(app, sunday, [&](int) { ++calls; });
    ASSERT_TRUE(path) << path.error();
    EXPECT_GT(calls, 0) << "no analysis ran";
    EXPECT_EQ(*path, c.expected);
    EXPECT_EQ(read_cache(*cache_file(app, sunday)), std::optional(c.expected));

    // Again, and after a change that leaves the recording's content alone: from the cache.
    fs::permissions(sunday, fs::perms::others_read, fs::perm_options::remove);
    calls = 0;
    auto again = camera_path(app, sunday, [&](int) { ++calls; });
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, c.expected);
    EXPECT_EQ(calls, 0);
  }
}

}  // namespace
}  // namespace hx::track
