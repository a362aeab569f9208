// The export module: request decoding, folders, the ffmpeg argument list, and real renders.

#include "export.h"
#include "export_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <array>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ffmpeg.h"
#include "proc.h"
#include "support.h"
#include "track.h"
#include "util/codec.h"
#include "util/files.h"

namespace fs = std::filesystem;
using namespace hx;
using namespace hx::exporting;

namespace {

// The rule every file of an export is named by. The page names a publish pack's other files by
// the same table (tests/unit), so both sides must agree on each line of it.
TEST(Sanitise, Table) {
  auto table = files::read_text(fs::path(HOMILUX_TEST_DATA) / "file_names.json");
  ASSERT_TRUE(table.ok()) << table.error();
  const Json cases = Json::parse(*table);
  ASSERT_GT(cases.size(), 10u);
  for (const auto& c : cases) {
    const std::string name = c[0], expected = c[1];
    EXPECT_EQ(sanitise(name), expected) << name;
    EXPECT_EQ(sanitise(sanitise(name)), expected) << "cleaned twice: " << name;
  }
  // Bytes that are no UTF-8 are one character each, and go.
  EXPECT_EQ(sanitise("a\xFF" "b"), "a_b");
}

TEST(Folders, DefaultExportDirFollowsTheVideoFolderOrFallsBackToHome) {
  test::IsolatedHome home;
  shell::HeadlessApp app;
  {
    test::ScopedEnv videos("XDG_VIDEOS_DIR", std::nullopt);
    EXPECT_EQ(*default_export_dir(app), home.home() / "Videos" / "Homilux");
  }
  test::ScopedEnv videos("XDG_VIDEOS_DIR", (home.home() / "Films").string());
  EXPECT_EQ(*default_export_dir(app), home.home() / "Films" / "Homilux");
  EXPECT_FALSE(fs::exists(home.home() / "Films"));
}

TEST(Folders, PublishDirThroughTheRouter) {
  test::IsolatedHome home;
  shell::HeadlessApp app;
  test::ScopedEnv videos("XDG_VIDEOS_DIR", std::nullopt);
  auto a = test::call(app, "publish_dir", R"({"name":"Easter Sunday","base":null})");
  ASSERT_TRUE(a.ok) << a.text;
  fs::path expected = home.home() / "Videos" / "Homilux" / "Easter_Sunday";
  EXPECT_EQ(a.text, json::dump(Json(expected.string())));
  EXPECT_TRUE(fs::is_directory(expected));
  // A pack never goes into a folder already there: the next free number is taken, past a file
  // of that name too. A base of blanks means the default.
  test::write_file(expected.parent_path() / "Easter_Sunday (2)", "not a folder");
  a = test::call(app, "publish_dir", R"({"name":"Easter Sunday","base":"   "})");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, json::dump(Json((expected.parent_path() / "Easter_Sunday (3)").string())));
  EXPECT_TRUE(fs::is_empty(expected.parent_path() / "Easter_Sunday (3)"));

  test::TempDir base;
  a = test::call_with(app, "publish_dir", {{"name", " x "}, {"base", "  " + base.path().string() + " "}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_TRUE(fs::is_directory(base / "_x_"));

  // A base that is a file cannot hold a folder.
  test::write_file(base / "file", "x");
  a = test::call_with(app, "publish_dir", {{"name", "n"}, {"base", (base / "file").string()}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.text.rfind("Could not create " + (base / "file" / "n").string() + ": ", 0), 0u) << a.text;
}

// Every file of the pack is tried before anything is rendered: a name too long for one of them
// refuses the pack and leaves none of the folders it made.
TEST(Folders, PublishDirRefusesAPackThatCannotBeWritten) {
  test::TempDir base;
  shell::HeadlessApp app;
  const std::string longest(241, 'a');
  const std::string too_long(242, 'a');
  auto a = test::call_with(app, "publish_dir", {{"name", longest}, {"base", base.path().string()}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_TRUE(fs::is_empty(base / longest));

  const fs::path nested = base / "new" / "nested";
  a = test::call_with(app, "publish_dir", {{"name", too_long}, {"base", nested.string()}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Could not write " + (nested / too_long / (too_long + "_thumbnail.png")).string() +
                        ": File name too long");
  EXPECT_FALSE(fs::exists(base / "new"));
  // A folder name itself too long is refused the same way.
  a = test::call_with(app, "publish_dir", {{"name", std::string(300, 'b')}, {"base", nested.string()}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Could not create " + (nested / std::string(300, 'b')).string() + ": File name too long");
  EXPECT_FALSE(fs::exists(base / "new"));
}

TEST(Folders, PickExportFolder) {
  test::TempDir dir;
  test::write_file(dir / "file.txt", "x");
  struct Case {
    Json answer;
    bool ok;
    std::string text;
  } cases[] = {
      {dir.path().string(), true, json::dump(Json(dir.path().string()))},
      {nullptr, true, "null"},
      {(dir / "file.txt").string(), false, (dir / "file.txt").string() + " is not a folder"},
      {{{"error", "no display"}}, false, "Folder dialog failed: no display"},
      {"sftp://host/exports", false, "Unusable folder selection: sftp://host/exports is not a local folder path"},
      {"", false, "Unusable folder selection: no folder was chosen"},
  };
  for (const auto& c : cases) {
    shell::HeadlessApp app(Json::array({c.answer}));
    auto a = test::call(app, "pick_export_folder");
    EXPECT_EQ(a.ok, c.ok) << a.text;
    EXPECT_EQ(a.text, c.text);
    ASSERT_EQ(app.dialogs().size(), 1u);
    EXPECT_EQ(app.dialogs()[0].kind, "folder");
    EXPECT_EQ(app.dialogs()[0].title, "Choose where Homilux writes exports");
  }
}

// ---- the argument list ----

using Args = std::vector<std::string>;

ExportRequest request_from(const std::string& extra_json) {
  Json j = {{"sourcePath", "/v/in.mp4"}, {"segments", Json::array()}, {"overlays", Json::array()}, {"resolution", "source"}};
  j.update(Json::parse("{" + extra_json + "}"));
  auto r = json::read<ExportRequest>(j);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : ExportRequest{};
}

// The plan of a request for /v/in.mp4 into /o/out.mp4, before the job adds files and probes.
RenderPlan plan(const std::string& extra_json) {
  return plan_request(request_from(extra_json), "/v/in.mp4", "/o/out.mp4");
}

Args joined(std::initializer_list<Args> parts) {
  Args out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::string fixed3(double v) { return fmt::format("{:.3f}", v); }

const Args kSource{"-y", "-i", "/v/in.mp4"};
const Args kH264{"-c:v", "libx264", "-preset", "veryfast", "-b:v", "6M"};
const Args kAac{"-c:a", "aac", "-b:a", "192k"};
const Args kTail{"-pix_fmt", "yuv420p", "/o/out.mp4"};

Args graph(const std::string& g, const std::string& v, const std::string& a = "") {
  Args out{"-filter_complex", g, "-map", v};
  if (!a.empty()) out.insert(out.end(), {"-map", a});
  return out;
}

TEST(Compose, Table) {
  struct Case {
    std::string name;
    std::function<RenderPlan()> make;
    Args expected;
  };
  auto with_overlays = [](std::string extra, std::vector<std::pair<double, double>> times) {
    RenderPlan c = plan(extra);
    for (std::size_t i = 0; i < times.size(); ++i)
      c.overlays.push_back({fmt::format("/s/j_ov_{}.png", i), times[i].first, times[i].second});
    return c;
  };
  auto with_music = [](std::string extra, double start) {
    RenderPlan c = plan(extra);
    c.music = MusicUse{"/m/hymn.mp3", start, 5, 0.8};
    return c;
  };
  const std::string cut =
      "[0:v]trim=start=1.000:end=3.000,setpts=PTS-STARTPTS[v0];[0:a]atrim=start=1.000:end=3.000,asetpts=PTS-"
      "STARTPTS[a0];[v0][a0]concat=n=1:v=1:a=1[vcut][acut]";
  const std::string music = "[1:a]atrim=start=0:end=5.000,asetpts=PTS-STARTPTS,volume=0.80";
  const std::string mix = "[amusic];[0:v]null[vsrc];[0:a][amusic]amix=inputs=2:duration=first:normalize=0[amixed]";
  Case cases[] = {
      {"one segment", [] { return plan(R"("segments":[{"start":1,"end":3}])"); },
       joined({kSource, graph(cut, "[vcut]", "[acut]"), kH264, kAac, kTail})},
      {"negative start and end before start",
       [] { return plan(R"("segments":[{"start":-2,"end":1.5},{"start":4,"end":3}])"); },
       joined({kSource,
               graph("[0:v]trim=start=0.000:end=1.500,setpts=PTS-STARTPTS[v0];[0:a]atrim=start=0.000:end=1.500,"
                     "asetpts=PTS-STARTPTS[a0];[0:v]trim=start=4.000:end=4.000,setpts=PTS-STARTPTS[v1];[0:a]atrim="
                     "start=4.000:end=4.000,asetpts=PTS-STARTPTS[a1];[v0][a0][v1][a1]concat=n=2:v=1:a=1[vcut][acut]",
                     "[vcut]", "[acut]"),
               kH264, kAac, kTail})},
      {"nothing", [] { return plan(""); }, joined({kSource, kH264, kAac, kTail})},
      {"nothing muted", [] { return plan(R"("muteAudio":true)"); },
       joined({kSource, kH264, {"-an"}, kTail})},
      {"volume only", [] { return plan(R"("videoVolume":0.5)"); },
       joined({kSource, graph("[0:a]volume=0.50[avol]", "0:v", "[avol]"), kH264, kAac, kTail})},
      {"volume within 0.01", [] { return plan(R"("videoVolume":1.005)"); },
       joined({kSource, kH264, kAac, kTail})},
      {"volume 1.02", [] { return plan(R"("videoVolume":1.02)"); },
       joined({kSource, graph("[0:a]volume=1.02[avol]", "0:v", "[avol]"), kH264, kAac, kTail})},
      {"music at 0.0005 s", [&] { return with_music("", 0.0005); },
       joined({kSource, {"-i", "/m/hymn.mp3"}, graph(music + mix, "[vsrc]", "[amixed]"), kH264, kAac, kTail})},
      {"music at 12.3456 s", [&] { return with_music("", 12.3456); },
       joined({kSource, {"-i", "/m/hymn.mp3"}, graph(music + ",adelay=delays=12346:all=1" + mix, "[vsrc]", "[amixed]"),
               kH264, kAac, kTail})},
      {"two overlays without animation", [&] { return with_overlays(R"("overlayAnimation":"none")", {{0, 2}, {1, 3}}); },
       joined({kSource, {"-i", "/s/j_ov_0.png", "-i", "/s/j_ov_1.png"},
               graph("[0:v][1:v]overlay=x=0:y=0:enable='between(t,0.000,2.000)'[vov0];[vov0][2:v]overlay=x=0:y=0:"
                     "enable='between(t,1.000,3.000)'[vout]",
                     "[vout]", "0:a"),
               kH264, kAac, kTail})},
      {"fade of half a second (animation absent)", [&] { return with_overlays("", {{10, 10.5}}); },
       joined({kSource, {"-i", "/s/j_ov_0.png"},
               graph("[1:v]format=rgba,loop=loop=-1:size=1:start=0,setpts=N/FRAME_RATE/TB,trim=end=11.000,fade=t=in:"
                     "st=10.000:d=0.250:alpha=1,fade=t=out:st=10.250:d=0.250:alpha=1[fov0];[0:v][fov0]overlay=x=0:y=0:"
                     "repeatlast=0:enable='between(t,10.000,10.500)'[vout]",
                     "[vout]", "0:a"),
               kH264, kAac, kTail})},
      {"slide of ten seconds", [&] { return with_overlays(R"("overlayAnimation":"slide")", {{5, 15}}); },
       joined({kSource, {"-i", "/s/j_ov_0.png"},
               graph("[1:v]format=rgba,loop=loop=-1:size=1:start=0,setpts=N/FRAME_RATE/TB,trim=end=15.500,fade=t=in:"
                     "st=5.000:d=0.400:alpha=1,fade=t=out:st=14.600:d=0.400:alpha=1[fov0];[0:v][fov0]overlay=x=0:y='max("
                     "0\\,(1-min(1\\,(t-5.000)/0.400))*h*0.05)':repeatlast=0:enable='between(t,5.000,15.000)'[vout]",
                     "[vout]", "0:a"),
               kH264, kAac, kTail})},
      {"muted with loudness and music", [&] { return with_music(R"("muteAudio":true,"normalizeAudio":true)", 0); },
       joined({kSource, {"-i", "/m/hymn.mp3"}, graph(music + mix + ";[amixed]anullsink", "[vsrc]"), kH264, {"-an"},
               kTail})},
      {"loudness", [] { return plan(R"("normalizeAudio":true)"); },
       joined({kSource, graph("[0:a]loudnorm=I=-16:TP=-1.5:LRA=11[anorm]", "0:v", "[anorm]"), kH264, kAac,
               {"-pix_fmt", "yuv420p", "-ar", "48000", "/o/out.mp4"}})},
      {"hevc in mp4, bitrates, frame rate",
       [] { return plan(R"("videoCodec":"hevc","videoBitrateKbps":2500,"audioBitrateKbps":0,"frameRate":29.97)"); },
       joined({kSource, {"-c:v", "libx265", "-preset", "ultrafast", "-tag:v", "hvc1", "-b:v", "2500k", "-r", "29.97"},
               kAac, kTail})},
      {"alac, whole frame rate, bitrate 0",
       [] { return plan(R"("audioCodec":"alac","frameRate":30,"audioBitrateKbps":96)"); },
       joined({kSource, kH264, {"-r", "30", "-c:a", "alac"}, kTail})},
      {"720p", [] { return plan(R"("resolution":"720p")"); },
       joined({kSource,
               graph("[0:v]scale=1280:720:force_original_aspect_ratio=decrease:force_divisible_by=2,pad=1280:720:(ow-"
                     "iw)/2:(oh-ih)/2[vscale]",
                     "[vscale]", "0:a"),
               kH264, kAac, kTail})},
      {"center", [] {
         RenderPlan c = plan(R"("format":"mobile","mobileFraming":"center")");
         c.framing = Framing::Center;
         return c;
       },
       joined({kSource,
               graph("[0:v]crop=w=2*floor(ih*9/32):h=ih:x=(iw-ow)/2:y=0,scale=1080:1920,setsar=1[vmobile]", "[vmobile]",
                     "0:a"),
               kH264, kAac, kTail})},
      {"pad", [] {
         RenderPlan c = plan(R"("format":"mobile")");
         c.framing = Framing::Pad;
         return c;
       },
       joined({kSource,
               graph("[0:v]scale=1080:1920:force_original_aspect_ratio=decrease,pad=1080:1920:(ow-iw)/2:(oh-ih)/2,"
                     "setsar=1[vmobile]",
                     "[vmobile]", "0:a"),
               kH264, kAac, kTail})},
      {"follow", [] {
         RenderPlan c = plan(R"("format":"mobile")");
         c.framing = Framing::Follow;
         c.camera_file = "/s/j_track.cmd";
         c.crop_x = 655.55;
         return c;
       },
       joined({kSource,
               graph("[0:v]sendcmd=f=/s/j_track.cmd,crop=w=2*floor(ih*9/32):h=ih:x=655.5:y=0,scale=1080:1920,setsar="
                     "1[vmobile]",
                     "[vmobile]", "0:a"),
               kH264, kAac, kTail})},
      {"captions", [] {
         RenderPlan c = plan("");
         c.captions_file = "/s/j_captions.ass";
         return c;
       },
       joined({kSource, graph("[0:v]subtitles=filename=/s/j_captions.ass[vsubs]", "[vsubs]", "0:a"), kH264, kAac,
               kTail})},
  };
  for (const auto& c : cases) EXPECT_EQ(compose_args(c.make()), c.expected) << c.name;
}

TEST(Compose, ClipWithoutAudioTwoOverlaysAndMusicNumberTheInputs) {
  RenderPlan c = plan(R"("overlayAnimation":"none")");
  c.overlays = {{"/s/j_ov_0.png", 0, 1}, {"/s/j_ov_1.png", 1, 2}};
  c.clips = {{"/c/outro.mp4", 4, false}};
  c.width = 640;
  c.height = 360;
  c.fps = 25;
  c.music = MusicUse{"/m/hymn.mp3", 0, 5, 1};
  Args args = compose_args(c);
  Args inputs(args.begin(), args.begin() + 17);
  EXPECT_EQ(inputs, (Args{"-y", "-i", "/v/in.mp4", "-i", "/s/j_ov_0.png", "-i", "/s/j_ov_1.png", "-i", "/c/outro.mp4",
                          "-f", "lavfi", "-t", "4.000", "-i", "anullsrc=channel_layout=stereo:sample_rate=48000", "-i",
                          "/m/hymn.mp3"}));
  ASSERT_EQ(args[17], "-filter_complex");
  const std::string& g = args[18];
  for (std::string part :
       {"[0:v]scale=640:360:force_original_aspect_ratio=decrease,pad=640:360:(ow-iw)/2:(oh-ih)/2,setsar=1,fps=25.000,"
        "format=yuv420p,setpts=PTS-STARTPTS[seqv0];",
        "[0:a]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,asetpts=PTS-STARTPTS[seqa0];",
        "[3:v]scale=640:360:", "[seqv1];", "[4:a]aresample=48000,", "[seqa1];",
        "[seqv0][seqa0][seqv1][seqa1]concat=n=2:v=1:a=1[vseq][aseq];", "[5:a]atrim=start=0:end=5.000,",
        "[aseq][amusic]amix=", "[vseq][1:v]overlay=", "[vov0][2:v]overlay="})
    EXPECT_NE(g.find(part), std::string::npos) << part << "\n" << g;
}

TEST(Compose, SilentSourceGetsASilentStandIn) {
  RenderPlan c = plan(R"("segments":[{"start":1,"end":3}])");
  c.source_has_audio = false;
  c.source_duration = 6;
  Args args = compose_args(c);
  Args inputs(args.begin(), args.begin() + 9);
  EXPECT_EQ(inputs, (Args{"-y", "-i", "/v/in.mp4", "-f", "lavfi", "-t", "6.000", "-i",
                          "anullsrc=channel_layout=stereo:sample_rate=48000"}));
  EXPECT_NE(args[10].find("[1:a]atrim=start=1.000:end=3.000"), std::string::npos) << args[10];
  // Nothing reads the audio: no stand-in, and no map of a stream that is not there.
  c = plan(R"("resolution":"720p")");
  c.source_has_audio = false;
  args = compose_args(c);
  EXPECT_EQ(std::count(args.begin(), args.end(), "-map"), 1);
  EXPECT_EQ(std::count(args.begin(), args.end(), "-f"), 0);
}

TEST(Compose, OverlaysFollowAWidescreenResize) {
  RenderPlan c = plan(R"("resolution":"720p","overlayAnimation":"none")");
  c.overlays = {{"/s/j_ov_0.png", 0, 1}};
  Args args = compose_args(c);
  const std::string& g = args[6];
  EXPECT_NE(g.find("[1:v]format=rgba,scale=1280:720:force_original_aspect_ratio=decrease:force_divisible_by=2,pad=1280:"
                   "720:(ow-iw)/2:(oh-ih)/2:color=black@0[fov0];[vscale][fov0]overlay=x=0:y=0:"),
            std::string::npos)
      << g;
}

TEST(Compose, EscapeFilterPath) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"/plain/path.ass", "/plain/path.ass"},
      {"/a b/c,d;e[f]", "/a b/c\\,d\\;e\\[f\\]"},
      // Option level first (\' \: \\), then the graph level escapes those backslashes again.
      {"/o'neil/x", "/o\\\\\\'neil/x"},
      {"/c:/x", "/c\\\\\\:/x"},
      {"/back\\slash", "/back\\\\\\\\slash"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_filter_path(c.in), c.out) << c.in;
  auto [text, label] = subtitles_stage("vout", "/s/j_captions.ass");
  EXPECT_EQ(text, "[vout]subtitles=filename=/s/j_captions.ass[vsubs];");
  EXPECT_EQ(label, "vsubs");
}

TEST(Compose, Framing) {
  auto r = request_from(R"("format":"mobile")");
  EXPECT_EQ(crop_width(1080), 606u);
  EXPECT_EQ(choose_framing(r, 1920, 1080), Framing::Follow);
  EXPECT_EQ(choose_framing(r, 606, 1080), Framing::Pad);
  EXPECT_EQ(choose_framing(request_from(R"("format":"mobile","mobileFraming":"center")"), 1920, 1080), Framing::Center);
  EXPECT_EQ(choose_framing(request_from(R"("format":"Mobile")"), 1920, 1080), Framing::Widescreen);
}

// Every choice the page's menus offer is a name the request knows, read into its own value; a
// menu value the export did not know would fall silently into the default branch.
template <class E>
std::vector<std::string> unknown_options(const std::string& page, const std::string& select_id) {
  std::vector<std::string> unknown;
  auto at = page.find("id=\"" + select_id + "\"");
  if (at == std::string::npos) return {"no menu " + select_id};
  auto end = page.find("</select>", at);
  const std::string menu = page.substr(at, end - at);
  std::size_t options = 0;
  for (auto v = menu.find("value=\""); v != std::string::npos; v = menu.find("value=\"", v + 1)) {
    auto close = menu.find('"', v + 7);
    std::string value = menu.substr(v + 7, close - (v + 7));
    ++options;
    bool known = false;
    for (const auto& n : Choices<E>::names) known = known || n.name == value;
    if (!known) unknown.push_back(select_id + ": " + value);
  }
  if (options < 2) unknown.push_back(select_id + " offers fewer than two choices");
  return unknown;
}

TEST(Request, EveryChoiceThePageOffersIsANameOfTheRequest) {
  const std::string page = test::read_file(std::filesystem::path(HOMILUX_PAGE_DIR) / "index.html");
  ASSERT_FALSE(page.empty());
  std::vector<std::string> unknown;
  for (auto found : {unknown_options<OutputFormat>(page, "exportFormatSelect"),
                     unknown_options<MobileFraming>(page, "mobileFramingSelect"),
                     unknown_options<OverlayAnimation>(page, "overlayAnimSelect"),
                     unknown_options<VideoCodec>(page, "encVideoCodec"),
                     unknown_options<Container>(page, "encContainer"),
                     unknown_options<AudioCodec>(page, "encAudioCodec")})
    unknown.insert(unknown.end(), found.begin(), found.end());
  EXPECT_EQ(unknown, std::vector<std::string>{});
}

// Each choice read from its text: the names exactly, null and absent alike, any other text (a
// name in capitals, an empty one) the default branch; a value that is not text is refused.
TEST(Request, ChoicesAreReadIntoTheirValues) {
  struct Case {
    std::string extra;
    OutputFormat format;
    MobileFraming framing;
    OverlayAnimation animation;
    VideoCodec video;
    Container container;
    AudioCodec audio;
  } cases[] = {
      {"", OutputFormat::Widescreen, MobileFraming::Follow, OverlayAnimation::Fade, VideoCodec::H264, Container::Mp4,
       AudioCodec::Aac},
      {R"(,"format":null,"mobileFraming":null,"overlayAnimation":null,"videoCodec":null,"container":null,"audioCodec":null)",
       OutputFormat::Widescreen, MobileFraming::Follow, OverlayAnimation::Fade, VideoCodec::H264, Container::Mp4,
       AudioCodec::Aac},
      {R"(,"format":"mobile","mobileFraming":"center","overlayAnimation":"slide","videoCodec":"hevc","container":"mov","audioCodec":"alac")",
       OutputFormat::Mobile, MobileFraming::Center, OverlayAnimation::Slide, VideoCodec::Hevc, Container::Mov,
       AudioCodec::Alac},
      {R"(,"format":"widescreen","mobileFraming":"follow","overlayAnimation":"none","videoCodec":"h264","container":"mp4","audioCodec":"aac")",
       OutputFormat::Widescreen, MobileFraming::Follow, OverlayAnimation::None, VideoCodec::H264, Container::Mp4,
       AudioCodec::Aac},
      {R"(,"format":"Mobile","mobileFraming":"CENTER","overlayAnimation":"","videoCodec":"HEVC","container":"MOV","audioCodec":"ALAC")",
       OutputFormat::Widescreen, MobileFraming::Follow, OverlayAnimation::None, VideoCodec::H264, Container::Mp4,
       AudioCodec::Aac},
  };
  for (const auto& c : cases) {
    auto r = json::read_text<ExportRequest>(R"({"sourcePath":"/v/a.mp4","segments":[],"overlays":[],"resolution":"source")" +
                                            c.extra + "}");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(choice(r->format), c.format) << c.extra;
    EXPECT_EQ(choice(r->mobile_framing), c.framing) << c.extra;
    EXPECT_EQ(choice(r->overlay_animation), c.animation) << c.extra;
    EXPECT_EQ(choice(r->video_codec), c.video) << c.extra;
    EXPECT_EQ(choice(r->container), c.container) << c.extra;
    EXPECT_EQ(choice(r->audio_codec), c.audio) << c.extra;
  }
  auto wrong = json::read_text<ExportRequest>(
      R"({"sourcePath":"/v/a.mp4","segments":[],"overlays":[],"resolution":"source","container":1})");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "invalid type: integer `1`, expected a string");
}

// ---- single stages ----

// The cards follow the framing's label, fit only a resized widescreen picture, and keep their
// fades inside their time even when brief.
TEST(Stages, Overlays) {
  struct Case {
    std::string name, request;
    Framing framing;
    std::string video;  // the label before the stage
    std::vector<StagedOverlay> cards;
    std::string chains;
  };
  const std::string loop = "loop=loop=-1:size=1:start=0,setpts=N/FRAME_RATE/TB";
  const std::string fit =
      ",scale=1280:720:force_original_aspect_ratio=decrease:force_divisible_by=2,pad=1280:720:(ow-iw)/2:(oh-ih)/2:"
      "color=black@0";
  const Case cases[] = {
      {"a brief card on a vertical picture: no fit, fades of 0.05 s, the out-fade held at the start",
       R"("format":"mobile","resolution":"720p")", Framing::Center, "vmobile", {{"/s/a.png", 3, 3.04}},
       "[1:v]format=rgba," + loop + ",trim=end=3.540,fade=t=in:st=3.000:d=0.050:alpha=1,fade=t=out:st=3.000:d=0.050:"
       "alpha=1[fov0];[vmobile][fov0]overlay=x=0:y=0:repeatlast=0:enable='between(t,3.000,3.040)'[vout];"},
      {"a fading card fitted to a smaller widescreen picture", R"("resolution":"720p")", Framing::Widescreen,
       "vscale", {{"/s/a.png", 0, 2}},
       "[1:v]format=rgba" + fit + "," + loop + ",trim=end=2.500,fade=t=in:st=0.000:d=0.400:alpha=1,fade=t=out:st="
       "1.600:d=0.400:alpha=1[fov0];[vscale][fov0]overlay=x=0:y=0:repeatlast=0:enable='between(t,0.000,2.000)'"
       "[vout];"},
      {"an animation name the export does not know shows the cards plainly", R"("overlayAnimation":"Fade")",
       Framing::Widescreen, "vcut", {{"/s/a.png", 0, 1}, {"/s/b.png", 1, 2}},
       "[vcut][1:v]overlay=x=0:y=0:enable='between(t,0.000,1.000)'[vov0];[vov0][2:v]overlay=x=0:y=0:enable='between("
       "t,1.000,2.000)'[vout];"},
      {"no cards", R"("resolution":"720p")", Framing::Widescreen, "vscale", {}, ""},
  };
  for (const auto& c : cases) {
    RenderPlan p = plan(c.request);
    p.framing = c.framing;
    p.overlays = c.cards;
    FilterGraph g;
    g.video = c.video;
    overlays_stage(g, p);
    EXPECT_EQ(g.chains, c.chains) << c.name;
    EXPECT_EQ(g.video, c.cards.empty() ? c.video : "vout") << c.name;
    EXPECT_EQ(g.audio, "0:a") << c.name;
  }
}

// The music's delay starts just above a millisecond, the mix is held only to a known length,
// and the picture goes through the graph only while it still comes straight from the file.
TEST(Stages, Music) {
  struct Case {
    MusicUse music;
    double length;
    std::string video, chains, video_after;
  };
  const std::string trim = "[3:a]atrim=start=0:end=2.500,asetpts=PTS-STARTPTS,volume=";
  const Case cases[] = {
      {{"/m.mp3", 0.001, 2.5, 1}, 0, "vcut", trim + "1.00[amusic];[acut][amusic]amix=inputs=2:duration=first:"
                                             "normalize=0[amixed];", "vcut"},
      {{"/m.mp3", 0.0015, 2.5, 0}, 0, "vcut", trim + "0.00,adelay=delays=2:all=1[amusic];[acut][amusic]amix=inputs=2:"
                                              "duration=first:normalize=0[amixed];", "vcut"},
      {{"/m.mp3", 0, 2.5, 0.333}, 7.25, "0:v", trim + "0.33[amusic];[0:v]null[vsrc];[acut][amusic]amix=inputs=2:"
                                               "duration=first:normalize=0,apad=whole_dur=7.250,atrim=end=7.250"
                                               "[amixed];", "vsrc"},
  };
  for (const auto& c : cases) {
    FilterGraph g;
    g.video = c.video;
    g.audio = "acut";
    music_stage(g, c.music, 3, c.length);
    EXPECT_EQ(g.chains, c.chains) << c.music.start;
    EXPECT_EQ(g.video, c.video_after) << c.music.start;
    EXPECT_EQ(g.audio, "amixed") << c.music.start;
  }
}

// A named widescreen size scales only a widescreen picture; vertical framings ignore it.
TEST(Stages, Framing) {
  struct Case {
    std::string request;
    Framing framing;
    std::string chain_start, video;
  } cases[] = {
      {R"("resolution":"1080p")", Framing::Widescreen, "[vseq]scale=1920:1080:", "vscale"},
      {R"("resolution":"540p")", Framing::Widescreen, "[vseq]scale=960:540:", "vscale"},
      {R"("resolution":"480p")", Framing::Widescreen, "[vseq]scale=854:480:", "vscale"},
      {R"("resolution":"4k")", Framing::Widescreen, "", "vseq"},
      {R"("format":"mobile","resolution":"720p")", Framing::Pad, "[vseq]scale=1080:1920:", "vmobile"},
      {R"("format":"mobile","resolution":"720p")", Framing::Center, "[vseq]crop=", "vmobile"},
  };
  for (const auto& c : cases) {
    RenderPlan p = plan(c.request);
    p.framing = c.framing;
    FilterGraph g;
    g.video = "vseq";
    framing_stage(g, p);
    EXPECT_EQ(g.chains.substr(0, c.chain_start.size()), c.chain_start) << c.request;
    EXPECT_EQ(c.chain_start.empty(), g.chains.empty()) << c.request;
    EXPECT_EQ(g.video, c.video) << c.request;
  }
}

// The encoder and output options as the request's choices combine.
TEST(Stages, Output) {
  struct Case {
    std::string request;
    Args expected;
  } cases[] = {
      // Muting outranks the audio codec, and a muted export is never normalised.
      {R"("muteAudio":true,"audioCodec":"alac","normalizeAudio":true)", joined({kH264, {"-an"}, kTail})},
      // Only the exact name chooses HEVC.
      {R"("videoCodec":"HEVC","audioBitrateKbps":320)",
       joined({kH264, {"-c:a", "aac", "-b:a", "320k"}, kTail})},
      {R"("frameRate":59.94,"normalizeAudio":true,"audioCodec":"alac")",
       joined({kH264, {"-r", "59.94", "-c:a", "alac", "-pix_fmt", "yuv420p", "-ar", "48000", "/o/out.mp4"}})},
  };
  for (const auto& c : cases) EXPECT_EQ(output_args(plan(c.request)), c.expected) << c.request;
}

// ---- decoding ----

TEST(Request, StrictDecodingThroughTheRouter) {
  test::IsolatedHome home;
  shell::HeadlessApp app;
  struct Case {
    std::string extra, error;
  } cases[] = {
      {R"("videoBitrateKbps":-1)", "invalid value: integer `-1`, expected u32"},
      {R"("videoBitrateKbps":2.5)", "invalid type: floating point `2.5`, expected u32"},
      {R"("audioBitrateKbps":4294967296)", "invalid value: integer `4294967296`, expected u32"},
      {R"("muteAudio":null)", "invalid type: null, expected a boolean"},
      {R"("normalizeAudio":"yes")", "invalid type: string \"yes\", expected a boolean"},
      {R"("extraClips":null)", "invalid type: null, expected a sequence"},
      {R"("musicTrack":{"sourcePath":"/m.mp3","startTime":0,"volume":1})", "missing field `endTime`"},
      {R"("extraClips":[1])", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    auto a = test::call(app, "start_export",
                        R"({"request":{"sourcePath":"/nope","segments":[],"overlays":[],"resolution":"source",)" +
                            c.extra + "}}");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "invalid args `request` for command `start_export`: " + c.error) << c.extra;
  }
  auto a = test::call(app, "start_export", R"({"request":{"segments":[],"overlays":[],"resolution":"source"}})");
  EXPECT_EQ(a.text, "invalid args `request` for command `start_export`: missing field `sourcePath`");
  // Keys the record does not know are ignored; the source check comes first.
  a = test::call(app, "start_export",
                 R"({"request":{"sourcePath":"/nope","segments":[],"resolution":"source","overlays":)"
                 R"([{"pngBase64":"","startTime":0,"endTime":1,"isFullCard":true}],"videoBitrateKbps":null}})");
  EXPECT_EQ(a.text, "/nope is not a file on disk");
}

TEST(Request, JobIdsAreUniqueWithinTheProcess) {
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) ids.insert(next_job_id());
  EXPECT_EQ(ids.size(), 1000u);
  EXPECT_EQ(ids.begin()->rfind("job_", 0), 0u);
}

// ---- real renders ----

std::string run_tool(const std::string& tool, const std::vector<std::string>& args, bool want_stdout = true) {
  proc::CaptureOptions options;
  options.capture_stdout = want_stdout;
  options.capture_stderr = true;
  auto r = proc::capture(tool, args, options);
  EXPECT_TRUE(r.ok()) << tool;
  if (!r) return {};
  EXPECT_EQ(r->exit_code, 0) << tool << " " << proc::describe_args(args) << "\n" << r->err;
  return r->out;
}

void make(const fs::path& out, std::vector<std::string> args) {
  std::vector<std::string> all{"-v", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(out.string());
  run_tool("ffmpeg", all, false);
}

struct Probe {
  double duration = 0;
  int width = 0, height = 0, sample_rate = 0;
  bool audio = false;
};
Probe ffprobe(const fs::path& p) {
  Json j = Json::parse(run_tool("ffprobe", {"-v", "error", "-show_entries",
                                            "stream=codec_type,width,height,sample_rate:format=duration", "-of",
                                            "json", p.string()}));
  Probe out;
  out.duration = std::stod(j["format"]["duration"].get<std::string>());
  for (const auto& st : j["streams"]) {
    if (st["codec_type"] == "video") {
      out.width = st["width"];
      out.height = st["height"];
    } else if (st["codec_type"] == "audio") {
      out.audio = true;
      out.sample_rate = std::stoi(st["sample_rate"].get<std::string>());
    }
  }
  return out;
}

// One decoded frame as RGB bytes.
struct Frame {
  int width = 0;
  std::string rgb;
  std::array<int, 3> at(int x, int y) const {
    std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
            static_cast<unsigned char>(rgb[i + 2])};
  }
  // Pixels that are nearly white within the rectangle.
  int white_in(int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        auto p = at(x, y);
        if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++n;
      }
    return n;
  }
};
Frame frame_at(const fs::path& video, double t) {
  Probe p = ffprobe(video);
  Frame f;
  f.width = p.width;
  f.rgb = run_tool("ffmpeg", {"-v", "error", "-ss", fixed3(t), "-i", video.string(), "-frames:v", "1", "-f",
                              "rawvideo", "-pix_fmt", "rgb24", "-"});
  EXPECT_EQ(f.rgb.size(), static_cast<std::size_t>(p.width) * p.height * 3);
  return f;
}

bool near(std::array<int, 3> p, std::array<int, 3> want) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(p[i] - want[i]) > 40) return false;
  return true;
}

std::string png_base64(const fs::path& png) { return codec::base64_encode(test::read_file(png)); }

class Render : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media_ = new test::TempDir("homilux-export-media");
    ASSERT_TRUE(ffmpeg::find_ffmpeg());  // found now, before any test points the variable elsewhere
    // Each test makes only the media it names (see media()); ctest runs every test alone.
    auto tone = [](int seconds, int rate = 44100) {
      return fmt::format("sine=f=440:sample_rate={}:d={}", rate, seconds);
    };
    recipes_["talk.mp4"] = std::vector<std::string>{"-f", "lavfi", "-i", "testsrc2=s=640x360:r=10:d=4", "-f", "lavfi", "-i", tone(4), "-c:v",
                          "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest"};
    recipes_["blue.mp4"] = std::vector<std::string>{"-f", "lavfi", "-i", "color=c=blue:s=640x360:r=10:d=2", "-f", "lavfi", "-i", tone(2),
                          "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"};
    recipes_["silent.mp4"] = std::vector<std::string>{"-f", "lavfi", "-i", "testsrc2=s=640x360:r=10:d=4", "-c:v", "libx264", "-preset",
                            "ultrafast"};
    // A white box that walks from 0.3 to 0.75 of the width in two seconds, then stands.
    recipes_["moving.mp4"] = std::vector<std::string>{"-f", "lavfi", "-i",
                            "color=c=black:s=640x360:r=10:d=5[bg];color=c=white:s=40x40:r=10:d=5[box];"
                            "[bg][box]overlay=x='min(172+144*t,460)':y=160[out0]",
                            "-f", "lavfi", "-i", tone(5), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                            "yuv420p", "-c:a", "aac", "-shortest"};
    recipes_["hd.mp4"] = std::vector<std::string>{"-f", "lavfi", "-i", "color=c=gray:s=1920x1080:r=5:d=1", "-f", "lavfi", "-i", tone(1),
                        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"};
    // A raw stream: no audio and no duration in its header.
    recipes_["raw.h264"] = std::vector<std::string>{"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=2", "-c:v", "libx264", "-preset",
                          "ultrafast", "-f", "h264"};
    // A longer raw stream, for watching the measuring move.
    recipes_["long.h264"] = std::vector<std::string>{"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=8", "-c:v", "libx264", "-preset",
                           "ultrafast", "-f", "h264"};
    recipes_["long.mp4"] = std::vector<std::string>{"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=12", "-f", "lavfi", "-i", tone(12),
                          "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest"};
    // Ten minutes of a tiny picture: quick to make, and minutes of work for a 1080p export.
    recipes_["ten_minutes.mp4"] = std::vector<std::string>{"-f", "lavfi", "-i", "testsrc2=s=160x90:r=10:d=600", "-c:v",
                                  "libx264", "-preset", "ultrafast"};
    recipes_["hymn.mp3"] = std::vector<std::string>{"-f", "lavfi", "-i", "sine=f=880:sample_rate=44100:d=3", "-c:a", "libmp3lame"};
    recipes_["red.png"] = std::vector<std::string>{"-f", "lavfi", "-i", "color=c=red:s=640x360", "-frames:v", "1"};
    recipes_["corner.png"] = std::vector<std::string>{"-f", "lavfi", "-i",
                            "color=c=black@0:s=1920x1080,format=rgba,geq=r='255*gt(X\\,1700)*gt(Y\\,900)':g=0:b=0:"
                            "a='255*gt(X\\,1700)*gt(Y\\,900)'",
                            "-frames:v", "1"};
  }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }

  static fs::path media(const std::string& name) {
    fs::path p = media_->path() / name;
    if (!fs::exists(p)) make(p, recipes_.at(name));
    return p;
  }

  // Starts an export through the router and waits for its final event.
  std::string start(Json request) {
    if (!request.contains("segments")) request["segments"] = Json::array();
    if (!request.contains("overlays")) request["overlays"] = Json::array();
    if (!request.contains("resolution")) request["resolution"] = "source";
    if (!request.contains("outputDir")) request["outputDir"] = out_.path().string();
    auto a = test::call_with(app_, "start_export", {{"request", request}});
    EXPECT_TRUE(a.ok) << a.text;
    if (!a.ok) return {};
    return Json::parse(a.text).get<std::string>();
  }

  // The job's events, once its final one has arrived; checks their order.
  std::vector<shell::RecordedEvent> finish(const std::string& job) {
    for (int i = 0; i < 1200; ++i) {
      std::vector<shell::RecordedEvent> mine;
      for (auto& e : app_.events())
        if (e.payload.is_object() && e.payload.value("jobId", "") == job) mine.push_back(e);
      if (!mine.empty() && mine.back().name != "export-progress") {
        int last = -1;
        for (std::size_t k = 0; k + 1 < mine.size(); ++k) {
          EXPECT_EQ(mine[k].name, "export-progress");
          int p = mine[k].payload["progress"];
          EXPECT_GE(p, last);
          EXPECT_LE(p, 99);
          last = p;
        }
        return mine;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no final event for " << job;
    return {};
  }

  fs::path done(const std::vector<shell::RecordedEvent>& events) {
    if (events.empty()) return {};
    EXPECT_EQ(events.back().name, "export-done") << json::dump(events.back().payload);
    return events.back().payload.value("outputPath", "");
  }

  std::vector<int> progress(const std::vector<shell::RecordedEvent>& events) {
    std::vector<int> out;
    for (const auto& e : events)
      if (e.name == "export-progress") out.push_back(e.payload["progress"]);
    return out;
  }

  bool scratch_empty() const {
    fs::path dir = home_.cache() / "overlays";
    return !fs::exists(dir) || fs::is_empty(dir);
  }

  // Runs the job body directly (as the task does) and answers its final event.
  shell::RecordedEvent render_direct(Json request) {
    if (!request.contains("segments")) request["segments"] = Json::array();
    if (!request.contains("overlays")) request["overlays"] = Json::array();
    if (!request.contains("resolution")) request["resolution"] = "source";
    auto r = json::read<ExportRequest>(request);
    EXPECT_TRUE(r.ok()) << r.error();
    fs::path scratch = home_.cache() / "overlays";
    fs::create_directories(scratch);
    render(app_, "job_1", *r, r->source_path, scratch, out_ / "direct.mp4");
    auto events = app_.events();
    EXPECT_FALSE(events.empty());
    return events.empty() ? shell::RecordedEvent{} : events.back();
  }

  static test::TempDir* media_;
  static std::map<std::string, std::vector<std::string>> recipes_;
  test::IsolatedHome home_;
  test::TempDir out_{"homilux-export-out"};
  shell::HeadlessApp app_;
};
test::TempDir* Render::media_ = nullptr;
std::map<std::string, std::vector<std::string>> Render::recipes_;

TEST_F(Render, TwoSegmentsJoinToTheirLength) {
  std::string job = start({{"sourcePath", media("talk.mp4").string()},
                           {"segments", {{{"start", 0.5}, {"end", 1.5}}, {{"start", 2}, {"end", 3.5}}}},
                           {"outputName", "   "},
                           {"container", "mov"}});
  ASSERT_EQ(job.rfind("job_", 0), 0u);
  auto events = finish(job);
  fs::path out = done(events);
  EXPECT_EQ(out, out_ / ("Homilux_" + job + ".mov"));
  Probe p = ffprobe(out);
  EXPECT_NEAR(p.duration, 2.5, 0.15);
  EXPECT_EQ(p.width, 640);
  EXPECT_TRUE(p.audio);
  EXPECT_FALSE(progress(events).empty());
  EXPECT_TRUE(scratch_empty());
}

// Asked to, the export asks before it replaces a file already at its output; kept, nothing is
// started and the file stays as it was. Not asked to, it replaces the file as before.
TEST_F(Render, AsksBeforeReplacingAFileWhenTheRequestSaysSo) {
  const fs::path out = out_ / "Kept.mp4";
  struct Case {
    Json ask;  // askBeforeReplacing; null leaves the key out
    Json answer;
    bool replaced;
  } cases[] = {{nullptr, nullptr, true}, {false, nullptr, true}, {true, false, false}, {true, true, true}};
  for (const auto& c : cases) {
    test::write_file(out, "mine");
    const std::size_t asked = app_.dialogs().size();
    if (!c.answer.is_null()) app_.add_answer(c.answer);
    Json request = {{"sourcePath", media("talk.mp4").string()}, {"segments", Json::array()},
                    {"overlays", Json::array()}, {"resolution", "source"},
                    {"outputName", "Kept"}, {"outputDir", out_.path().string()}};
    if (!c.ask.is_null()) request["askBeforeReplacing"] = c.ask;
    auto a = test::call_with(app_, "start_export", {{"request", request}});
    ASSERT_TRUE(a.ok) << a.text;
    const auto dialogs = app_.dialogs();
    if (c.ask == true) {
      ASSERT_EQ(dialogs.size(), asked + 1);
      EXPECT_EQ(dialogs.back().kind, "ask");
      EXPECT_EQ(dialogs.back().title, "Replace the existing file?");
      EXPECT_EQ(dialogs.back().message, "A file named \u201cKept.mp4\u201d already exists in \u201c" +
                                            out_.path().filename().string() +
                                            "\u201d. Replacing it will overwrite its contents.");
    } else {
      EXPECT_EQ(dialogs.size(), asked);
    }
    if (!c.replaced) {
      EXPECT_EQ(a.text, "null");
      EXPECT_EQ(test::read_file(out), "mine");
      continue;
    }
    EXPECT_EQ(done(finish(Json::parse(a.text).get<std::string>())), out);
    EXPECT_NEAR(ffprobe(out).duration, 4, 0.2);
  }
}

TEST_F(Render, VerticalCentreWithLoudnessIs1080x1920At48kHz) {
  auto events = finish(start({{"sourcePath", media("talk.mp4").string()},
                              {"segments", {{{"start", 0}, {"end", 1.5}}}},
                              {"format", "mobile"},
                              {"mobileFraming", "center"},
                              {"normalizeAudio", true},
                              {"container", "MOV"},  // the test is exact: mp4
                              {"outputName", "Grace and Peace!"}}));
  fs::path out = done(events);
  EXPECT_EQ(out.filename(), "Grace_and_Peace_.mp4");
  Probe p = ffprobe(out);
  EXPECT_EQ(p.width, 1080);
  EXPECT_EQ(p.height, 1920);
  EXPECT_EQ(p.sample_rate, 48000);
}

TEST_F(Render, OverlayShowsAtItsTimeAndCaptionsAreBurnedIn) {
  std::string ass =
      "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 360\n\n[V4+ Styles]\n"
      "Format: Name, Fontname, Fontsize, PrimaryColour, OutlineColour, BackColour, Bold, BorderStyle, Outline, "
      "Shadow, Alignment, MarginV\nStyle: Default,DejaVu Sans,60,&H00FFFFFF,&H00FFFFFF,&H00FFFFFF,1,1,0,0,2,20\n\n"
      "[Events]\nFormat: Layer, Start, End, Style, Text\nDialogue: 0,0:00:00.00,0:00:00.80,Default,HALLELUJAH\n";
  auto events = finish(start({{"sourcePath", media("blue.mp4").string()},
                              {"overlays",
                               {{{"pngBase64", "data:image/png;base64," + png_base64(media("red.png"))},
                                 {"startTime", 1.0},
                                 {"endTime", 2.0},
                                 {"isFullCard", true}}}},
                              {"overlayAnimation", "none"},
                              {"captionsAss", "\n  " + ass + "\n\n"}}));
  fs::path out = done(events);
  Frame before = frame_at(out, 0.5), during = frame_at(out, 1.5);
  EXPECT_TRUE(near(before.at(20, 20), {0, 0, 255})) << before.at(20, 20)[0];
  EXPECT_TRUE(near(during.at(20, 20), {255, 0, 0})) << during.at(20, 20)[0];
  EXPECT_GT(before.white_in(0, 180, 640, 360), 200);  // the caption's letters
  EXPECT_EQ(during.white_in(0, 180, 640, 360), 0);
  EXPECT_TRUE(scratch_empty());
}

TEST_F(Render, FollowFramingTracksTheMovingBoxAndCachesThePath) {
  auto events = finish(start({{"sourcePath", media("moving.mp4").string()}, {"format", "mobile"}}));
  fs::path out = done(events);
  auto values = progress(events);
  ASSERT_FALSE(values.empty());
  EXPECT_LT(values.front(), 20);
  EXPECT_NE(std::find(values.begin(), values.end(), 20), values.end());
  Probe p = ffprobe(out);
  EXPECT_EQ(p.width, 1080);
  EXPECT_EQ(p.height, 1920);
  // At the end the box stands at 0.75 of the width, outside a centred crop; the camera has
  // followed it there.
  EXPECT_GT(frame_at(out, 4.5).white_in(0, 0, 1080, 1920), 1000);

  auto cached = track::read_cache(*track::cache_file(app_, media("moving.mp4")));
  ASSERT_TRUE(cached && !cached->empty());
  EXPECT_GT(cached->back().x, 0.6);
  EXPECT_GT(cached->back().x, cached->front().x + 0.1);
  EXPECT_TRUE(scratch_empty());

  // From the cache: no analysis, progress starts at 20.
  events = finish(start({{"sourcePath", media("moving.mp4").string()},
                         {"format", "mobile"},
                         {"segments", {{{"start", 0}, {"end", 1}}}}}));
  done(events);
  values = progress(events);
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.front(), 20);
}

TEST_F(Render, EveryFailureLeavesTheScratchFolderEmpty) {
  std::string good = png_base64(media("red.png"));
  struct Case {
    std::string name;
    Json request;
    std::string error_start;
  } cases[] = {
      {"bad Base64 at overlay 1",
       {{"overlays",
         {{{"pngBase64", good}, {"startTime", 0}, {"endTime", 1}},
          {{"pngBase64", "not base64!"}, {"startTime", 0}, {"endTime", 1}}}}},
       "Overlay 1 was not valid PNG data: "},
      {"JPEG prefix",
       {{"overlays", {{{"pngBase64", "data:image/jpeg;base64," + good}, {"startTime", 0}, {"endTime", 1}}}}},
       "Overlay 0 was not valid PNG data: "},
      {"clip gone",
       {{"overlays", {{{"pngBase64", good}, {"startTime", 0}, {"endTime", 1}}}},
        {"extraClips", {(out_ / "gone.mp4").string()}}},
       "Clip \"" + (out_ / "gone.mp4").string() + "\" is no longer on disk"},
      {"music gone",
       {{"overlays", {{{"pngBase64", good}, {"startTime", 0}, {"endTime", 1}}}},
        {"musicTrack", {{"sourcePath", (out_ / "gone.mp3").string()}, {"startTime", 2}, {"endTime", 2}, {"volume", 1}}}},
       "The background music file \"" + (out_ / "gone.mp3").string() + "\" is no longer on disk"},
      {"not a PNG: ffmpeg fails",
       {{"overlays", {{{"pngBase64", codec::base64_encode("plain text")}, {"startTime", 0}, {"endTime", 1}}}}},
       "ffmpeg exited with code "},
  };
  for (auto& c : cases) {
    c.request["sourcePath"] = media("blue.mp4").string();
    auto last = render_direct(c.request);
    EXPECT_EQ(last.name, "export-failed") << c.name;
    std::string error = last.payload.value("error", "");
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << c.name << ": " << error;
    EXPECT_TRUE(scratch_empty()) << c.name;
  }
}

// A step that needs ffmpeg to read a file it cannot read says what ffmpeg said of it, naming the
// file: the source's length (cut, re-levelled sound), an appended clip's length.
TEST_F(Render, AnUnreadableFileGetsFfmpegsOwnAccount) {
  const fs::path corrupt = test::write_file(out_ / "corrupt.mp4", std::string(4096, 'Z'));
  const std::string said = ": " + corrupt.string() + ": Invalid data found when processing input";
  struct Case {
    std::string name;
    Json request;
  } cases[] = {
      {"cut", {{"sourcePath", corrupt.string()}, {"segments", {{{"start", 0}, {"end", 1}}}}}},
      {"volume", {{"sourcePath", corrupt.string()}, {"videoVolume", 0.5}}},
      {"clip", {{"sourcePath", media("blue.mp4").string()}, {"extraClips", {corrupt.string()}}}},
  };
  for (auto& c : cases) {
    auto last = render_direct(c.request);
    EXPECT_EQ(last.name, "export-failed") << c.name;
    std::string error = last.payload.value("error", "");
    EXPECT_TRUE(error.starts_with("ffmpeg exited with code ") && error.ends_with(said)) << c.name << ": " << error;
    EXPECT_TRUE(scratch_empty()) << c.name;
  }
}

// A render that ffmpeg cannot write names the output as the user knows it, never the hidden
// name the file has while it is written.
TEST_F(Render, AFailedWriteNamesTheOutput) {
  // A folder of the system in which no file can be made, even by the super-user.
  auto events = finish(start({{"sourcePath", media("blue.mp4").string()}, {"outputName", "Psalm"},
                              {"outputDir", "/proc/self"}}));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "export-failed");
  const std::string error = events.back().payload.value("error", "");
  EXPECT_TRUE(error.starts_with("ffmpeg exited with code 1: /proc/self/Psalm.mp4: ")) << error;
  EXPECT_EQ(error.find(".homilux-"), std::string::npos) << error;
}

// The files in a folder, by name (a small disk's filler left out).
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != ".filler") names.insert(e.path().filename().string());
  return names;
}

// A render that could not be written whole never takes the output's name: on a disk with room
// for only a part of the file (where ffmpeg can fail to write the file's end and still exit with
// 0) or with no room at all, the earlier file stays as it was and the failure names the file and
// the lack of space. A clip, which writes a new name, leaves nothing either.
TEST_F(Render, AFileThatCouldNotBeWrittenWholeNeverTakesTheName) {
  struct Case {
    std::string what;
    std::size_t left;  // bytes free on the disk
    Json extra;
    std::string earlier, error;
  } cases[] = {
      {"room for a part", 24 * 1024, {{"outputName", "Keep"}}, "Keep.mp4",
       "Could not write Keep.mp4: No space left on device"},
      {"no room at all", 0, {{"outputName", "Keep"}}, "Keep.mp4", "Could not write Keep.mp4: No space left on device"},
      {"a clip, room for a part", 24 * 1024, {{"outputName", "Clip_Keep"}, {"keepExisting", true}}, "Clip_Keep.mp4",
       "Could not write Clip_Keep (2).mp4: No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::SmallDisk disk(1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const std::string earlier = "an earlier, good export";
    test::write_file(disk / c.earlier, earlier);
    disk.fill(c.left);
    Json request = c.extra;
    request["sourcePath"] = media("talk.mp4").string();
    request["outputDir"] = disk.path().string();
    auto events = finish(start(request));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "export-failed") << json::dump(events.back().payload);
    EXPECT_EQ(events.back().payload.value("error", ""), c.error);
    EXPECT_EQ(test::read_file(disk / c.earlier), earlier);
    EXPECT_EQ(names_in(disk.path()), std::set<std::string>{c.earlier});
    EXPECT_TRUE(scratch_empty());
  }
}

// A render that ffmpeg ends early without a word (a recording whose end is missing, though its
// header tells the whole length) is not the edit that was asked for: it never takes the name,
// with sound or without. A picture without sound at a low frame rate is whole all the same.
TEST_F(Render, AFileShorterThanTheEditNeverTakesTheName) {
  const fs::path whole = out_ / "whole.mp4", half = out_ / "half.mp4";
  make(whole, {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=10:d=4", "-f", "lavfi", "-i", "sine=f=440:d=4", "-c:v",
               "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest", "-movflags", "+faststart"});
  const std::string bytes = test::read_file(whole);
  test::write_file(half, bytes.substr(0, bytes.size() / 2));
  fs::remove(whole);
  const std::string earlier = "an earlier, good export";
  test::write_file(out_ / "Short.mp4", earlier);
  for (bool muted : {false, true}) {
    SCOPED_TRACE(muted ? "muted" : "with sound");
    auto events = finish(start({{"sourcePath", half.string()}, {"outputName", "Short"}, {"muteAudio", muted}}));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "export-failed") << json::dump(events.back().payload);
    const std::string error = events.back().payload.value("error", "");
    EXPECT_TRUE(error.starts_with("Could not write Short.mp4: it came out ") &&
                error.ends_with(" s long instead of 4.00 s"))
        << error;
    EXPECT_EQ(test::read_file(out_ / "Short.mp4"), earlier);
    EXPECT_EQ(names_in(out_.path()), (std::set<std::string>{"Short.mp4", "half.mp4"}));
  }
  fs::path slow = done(finish(start({{"sourcePath", media("talk.mp4").string()},
                                     {"segments", {{{"start", 0}, {"end", 2.3}}}},
                                     {"muteAudio", true},
                                     {"frameRate", 2},
                                     {"outputName", "Slow"}})));
  EXPECT_NEAR(ffprobe(slow).duration, 2.3, 1.0);
}

// A clip never replaces a file: a name taken (by a file or a folder, or by another clip that is
// still rendering) gets the next free one, and it is never asked about.
TEST_F(Render, AClipNeverReplacesAFile) {
  const std::string last_week = "last week's clip";
  test::write_file(out_ / "Clip_Grace.mp4", last_week);
  auto clip = [&](const std::string& name) {
    return start({{"sourcePath", media("talk.mp4").string()}, {"segments", {{{"start", 0}, {"end", 1}}}},
                  {"outputName", name}, {"keepExisting", true}, {"askBeforeReplacing", true}});
  };
  // Two side by side, whose titles clean to one name.
  std::string a = clip("Clip_Grace"), b = clip("Clip Grace");
  std::set<std::string> written{done(finish(a)).filename().string(), done(finish(b)).filename().string()};
  EXPECT_EQ(written, (std::set<std::string>{"Clip_Grace (2).mp4", "Clip_Grace (3).mp4"}));
  fs::create_directory(out_ / "Clip_Grace (4).mp4");
  EXPECT_EQ(done(finish(clip("Clip_Grace"))), out_ / "Clip_Grace (5).mp4");
  EXPECT_EQ(test::read_file(out_ / "Clip_Grace.mp4"), last_week);
  for (const char* name : {"Clip_Grace (2).mp4", "Clip_Grace (3).mp4", "Clip_Grace (5).mp4"})
    EXPECT_NEAR(ffprobe(out_ / name).duration, 1.0, 0.15) << name;
  EXPECT_TRUE(app_.dialogs().empty());
  EXPECT_EQ(names_in(out_.path()), (std::set<std::string>{"Clip_Grace.mp4", "Clip_Grace (2).mp4", "Clip_Grace (3).mp4",
                                                          "Clip_Grace (4).mp4", "Clip_Grace (5).mp4"}));
}

// An output name that is a folder, or that the file system cannot hold, is refused before
// anything is rendered or asked, by the video export and the MP3 alike.
TEST_F(Render, ANameThatCannotBeWrittenIsRefusedAtOnce) {
  fs::create_directory(out_ / "Keep.mp4");
  fs::create_directory(out_ / "Keep.mp3");
  std::string cjk;
  for (int i = 0; i < 84; ++i) cjk += "\u6075";  // 3 bytes each: 252
  const std::string long_stem(252, 'a');
  struct Case {
    std::string name, error;
  } cases[] = {
      {"Keep", "{} is a folder"},
      {long_stem, "Could not write {}: File name too long"},
      {cjk, "Could not write {}: File name too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 12));
    Answer video = test::call_with(app_, "start_export",
                                   {{"request",
                                     {{"sourcePath", media("talk.mp4").string()},
                                      {"segments", Json::array()},
                                      {"overlays", Json::array()},
                                      {"resolution", "source"},
                                      {"outputName", c.name},
                                      {"askBeforeReplacing", true},
                                      {"outputDir", out_.path().string()}}}});
    EXPECT_FALSE(video.ok);
    EXPECT_EQ(video.text, fmt::format(fmt::runtime(c.error), c.name + ".mp4"));
    Answer audio = test::call_with(app_, "export_audio",
                                   {{"sourcePath", media("talk.mp4").string()},
                                    {"segments", Json::array()},
                                    {"outputName", c.name},
                                    {"normalizeAudio", false},
                                    {"askBeforeReplacing", true},
                                    {"outputDir", out_.path().string()}});
    EXPECT_FALSE(audio.ok);
    EXPECT_EQ(audio.text, fmt::format(fmt::runtime(c.error), c.name + ".mp3"));
  }
  EXPECT_TRUE(app_.dialogs().empty());
  EXPECT_TRUE(app_.events().empty());
  EXPECT_EQ(names_in(out_.path()), (std::set<std::string>{"Keep.mp3", "Keep.mp4"}));
}

// A pack that fails before anything was written into its folder (a full disk) takes the folder
// away again, so the next pack gets the name; a folder of the user's own stays.
TEST_F(Render, APackThatWroteNothingLeavesNoFolder) {
  test::SmallDisk disk(256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  disk.fill();
  const fs::path pack = disk / "Fs_Pack";
  for (const std::string step : {"video", "mp3"}) {
    SCOPED_TRACE(step);
    Answer made = test::call_with(app_, "publish_dir", {{"name", "Fs Pack"}, {"base", disk.path().string()}});
    ASSERT_TRUE(made.ok) << made.text;
    EXPECT_EQ(Json::parse(made.text), pack.string());
    if (step == "video") {
      auto events = finish(start({{"sourcePath", media("talk.mp4").string()}, {"outputName", "Fs_Pack"},
                                  {"outputDir", pack.string()}}));
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back().payload.value("error", ""), "Could not write Fs_Pack.mp4: No space left on device");
    } else {
      Answer mp3 = test::call_with(app_, "export_audio",
                                   {{"sourcePath", media("talk.mp4").string()},
                                    {"segments", Json::array()},
                                    {"outputName", "Fs_Pack"},
                                    {"normalizeAudio", false},
                                    {"outputDir", pack.string()}});
      EXPECT_EQ(mp3.text, "Could not write Fs_Pack.mp3: No space left on device");
    }
    EXPECT_FALSE(fs::exists(pack));
  }
  fs::create_directory(disk / "Mine");
  auto events = finish(start({{"sourcePath", media("talk.mp4").string()}, {"outputDir", (disk / "Mine").string()}}));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "export-failed");
  EXPECT_TRUE(fs::is_directory(disk / "Mine"));
}

// A job whose work throws (here the platform, asked for the cache folder) still ends with its
// event, and leaves nothing behind.
TEST_F(Render, AJobThatThrowsStillEnds) {
  struct Throwing : shell::HeadlessApp {
    Result<fs::path> cache_root() override { throw std::runtime_error("the cache folder went away"); }
  } app;
  auto r = json::read<ExportRequest>(Json{{"sourcePath", media("talk.mp4").string()},
                                          {"segments", Json::array()},
                                          {"overlays", Json::array()},
                                          {"resolution", "source"}});
  ASSERT_TRUE(r.ok()) << r.error();
  fs::path scratch = home_.cache() / "overlays";
  fs::create_directories(scratch);
  EXPECT_NO_THROW(render(app, "job_1", *r, r->source_path, scratch, out_ / "thrown.mp4"));
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events.back().name, "export-failed");
  EXPECT_EQ(events.back().payload.value("error", ""), "Export did not finish: the cache folder went away");
  EXPECT_TRUE(fs::is_empty(out_.path()));
}

// The half of WithoutFfmpegEveryExportSaysSo that runs in a copy of this program, where no ffmpeg
// is beside it, on its search path or at any fixed place.
TEST(WithoutFfmpegChild, EveryExportSaysSo) {
  const char* talk = std::getenv("HOMILUX_NO_FFMPEG_TALK");
  const char* hymn = std::getenv("HOMILUX_NO_FFMPEG_HYMN");
  if (!talk || !hymn) GTEST_SKIP() << "runs inside Render.WithoutFfmpegEveryExportSaysSo";
  ffmpeg::set_fixed_locations({});
  ASSERT_FALSE(ffmpeg::find_ffmpeg());
  test::IsolatedHome home;
  test::TempDir out("homilux-export-out");
  shell::HeadlessApp app;
  const fs::path scratch = home.cache() / "overlays";
  fs::create_directories(scratch);
  struct Case {
    std::string name;
    Json request;
  } cases[] = {
      {"plain", {}},
      {"cut", {{"segments", {{{"start", 0}, {"end", 1}}, {{"start", 2}, {"end", 3}}}}}},
      {"volume", {{"videoVolume", 0.5}}},
      {"music", {{"musicTrack", {{"sourcePath", hymn}, {"startTime", 0}, {"endTime", 2}, {"volume", 0.3}}}}},
      {"vertical", {{"format", "mobile"}, {"mobileFraming", "center"}}},
  };
  for (auto& c : cases) {
    c.request["sourcePath"] = talk;
    if (!c.request.contains("segments")) c.request["segments"] = Json::array();
    c.request["overlays"] = Json::array();
    c.request["resolution"] = "source";
    auto r = json::read<ExportRequest>(c.request);
    ASSERT_TRUE(r.ok()) << r.error();
    render(app, next_job_id(), *r, talk, scratch, out / (c.name + ".mp4"));
    auto events = app.events();
    ASSERT_FALSE(events.empty()) << c.name;
    EXPECT_EQ(events.back().name, "export-failed") << c.name;
    EXPECT_EQ(events.back().payload.value("error", ""), ffmpeg::kNotFound) << c.name;
  }
  // The MP3 says so too.
  Answer mp3 = test::call_with(app, "export_audio",
                               {{"sourcePath", talk}, {"segments", Json::array()}, {"outputName", "Sermon"},
                                {"normalizeAudio", false}, {"outputDir", out.path().string()}});
  EXPECT_FALSE(mp3.ok);
  EXPECT_EQ(mp3.text, ffmpeg::kNotFound);
  // A pack whose video could not even start leaves no folder behind.
  auto pack = publish_dir(app, "NoFF", out.path().string());
  ASSERT_TRUE(pack.ok()) << pack.error();
  auto r = json::read<ExportRequest>(Json{{"sourcePath", talk}, {"segments", Json::array()},
                                          {"overlays", Json::array()}, {"resolution", "source"}});
  ASSERT_TRUE(r.ok()) << r.error();
  render(app, next_job_id(), *r, talk, scratch, fs::path(*pack) / "NoFF.mp4");
  EXPECT_EQ(app.events().back().payload.value("error", ""), ffmpeg::kNotFound);
  EXPECT_FALSE(fs::exists(*pack));
}

TEST_F(Render, WithoutFfmpegEveryExportSaysSo) {
  const fs::path copy = out_ / "export_child";
  fs::copy_file(fs::read_symlink("/proc/self/exe"), copy);
  fs::permissions(copy, fs::perms::owner_all);
  test::ScopedEnv talk("HOMILUX_NO_FFMPEG_TALK", media("talk.mp4").string());
  test::ScopedEnv hymn("HOMILUX_NO_FFMPEG_HYMN", media("hymn.mp3").string());
  test::ScopedEnv variable("HOMILUX_FFMPEG", std::nullopt);
  test::ScopedEnv path("PATH", "/nonexistent");
  auto r = proc::capture(copy, {"--gtest_filter=WithoutFfmpegChild.EveryExportSaysSo"},
                         {.capture_stdout = true, .capture_stderr = true});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exit_code, 0) << r->out << r->err;
  EXPECT_NE(r->out.find("[  PASSED  ] 1 test"), std::string::npos) << r->out << r->err;
}

TEST_F(Render, StartExportRefusesWhatIsNotAFile) {
  for (fs::path source : {out_.path(), out_ / "missing.mp4"}) {
    auto a = test::call_with(app_, "start_export",
                             {{"request",
                               {{"sourcePath", source.string()},
                                {"segments", Json::array()},
                                {"overlays", Json::array()},
                                {"resolution", "source"},
                                {"outputDir", (out_ / "never").string()}}}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, source.string() + " is not a file on disk");
  }
  EXPECT_FALSE(fs::exists(out_ / "never"));
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(Render, WithoutTheSubtitlesFilterThroughTheHarness) {
  // A stand-in ffmpeg: the real one, except that its filter list lacks subtitles (as some
  // builds do). The search for ffmpeg happens once per process, hence the separate harness.
  fs::path real = *ffmpeg::find_ffmpeg();
  fs::path fake = test::write_script(out_ / "bin" / "ffmpeg",
                                     "if [ \"$1\" = -filters ]; then \"" + real.string() +
                                         "\" -hide_banner -filters | grep -v ' subtitles '; exit 0; fi\nexec \"" +
                                         real.string() + "\" \"$@\"");
  Json request = {{"sourcePath", media("blue.mp4").string()},
                  {"segments", Json::array()},
                  {"overlays", {{{"pngBase64", png_base64(media("red.png"))}, {"startTime", 0}, {"endTime", 1}}}},
                  {"resolution", "source"},
                  {"format", "mobile"},
                  {"outputDir", out_.path().string()},
                  {"captionsAss", "[Script Info]\n"}};
  proc::CaptureOptions options;
  options.capture_stdout = true;
  auto run = [&] {
    test::ScopedEnv ffmpeg("HOMILUX_FFMPEG", fake.string());
    return proc::capture(HOMILUX_HARNESS,
                         {"start_export", json::dump({{"request", request}}), "--until", "export-done,export-failed"},
                         options);
  }();
  ASSERT_TRUE(run.ok());
  std::vector<Json> lines;
  std::istringstream in(run->out);
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  ASSERT_GE(lines.size(), 2u) << run->out;
  EXPECT_TRUE(lines.front()["ok"].get<bool>()) << run->out;
  const Json& last = lines.back();
  EXPECT_EQ(last["event"], "export-failed");
  EXPECT_EQ(last["payload"]["error"],
            "Burning captions needs ffmpeg's subtitles filter, which this ffmpeg build does not include. Install it "
            "with `sudo apt install ffmpeg` and try again, or export with captions turned off.");
  EXPECT_TRUE(scratch_empty());  // the overlay and the camera commands are gone
}

// ffmpeg is asked about each input once, however many of its facts the export needs: the
// source's size, rate, sound and length, and each clip's sound and length.
TEST_F(Render, EachInputIsProbedOnce) {
  // A stand-in ffmpeg: the real one, noting every probe (nothing but "-i" and a path).
  fs::path real = *ffmpeg::find_ffmpeg();
  fs::path log = out_ / "probes.log";
  fs::path fake = test::write_script(out_ / "bin" / "ffmpeg",
                                     "if [ $# = 2 ] && [ \"$1\" = -i ]; then printf '%s\\n' \"$2\" >> \"" +
                                         log.string() + "\"; fi\nexec \"" + real.string() + "\" \"$@\"");
  struct Case {
    std::string name;
    Json request;
    std::string probed;
  };
  const std::string talk = media("talk.mp4").string(), blue = media("blue.mp4").string();
  const std::string silent = media("silent.mp4").string();
  const Case cases[] = {
      {"vertical, uncut, with a clip and music",
       {{"sourcePath", talk},
        {"format", "mobile"},
        {"mobileFraming", "center"},
        {"extraClips", {blue}},
        {"musicTrack", {{"sourcePath", media("hymn.mp3").string()}, {"startTime", 0}, {"endTime", 1}, {"volume", 1}}}},
       talk + "\n" + blue + "\n"},
      {"a silent source, cut and vertical",
       {{"sourcePath", silent},
        {"format", "mobile"},
        {"mobileFraming", "center"},
        {"segments", {{{"start", 0}, {"end", 1}}}}},
       silent + "\n"},
      {"vertical, following the preacher (no camera path cached yet)",
       {{"sourcePath", talk}, {"format", "mobile"}, {"mobileFraming", "follow"}},
       talk + "\n"},
  };
  for (auto c : cases) {
    fs::remove(log);
    c.request["overlays"] = Json::array();
    c.request["resolution"] = "source";
    c.request["outputDir"] = out_.path().string();
    if (!c.request.contains("segments")) c.request["segments"] = Json::array();
    proc::CaptureOptions options;
    options.capture_stdout = true;
    auto run = [&] {
      test::ScopedEnv ffmpeg("HOMILUX_FFMPEG", fake.string());
      return proc::capture(
          HOMILUX_HARNESS,
          {"start_export", json::dump({{"request", c.request}}), "--until", "export-done,export-failed"}, options);
    }();
    ASSERT_TRUE(run.ok()) << c.name;
    EXPECT_NE(run->out.find("export-done"), std::string::npos) << c.name << "\n" << run->out;
    // The inputs are asked about at the same time, so the log's order is the order the
    // questions happened to start in; each input once is what counts.
    auto lines = [](const std::string& text) {
      std::vector<std::string> out;
      std::istringstream in(text);
      for (std::string line; std::getline(in, line);) out.push_back(line);
      std::sort(out.begin(), out.end());
      return out;
    };
    EXPECT_EQ(lines(test::read_file(log)), lines(c.probed)) << c.name;
  }
}

// A widescreen export of kept ranges starts its render before ffmpeg has told it about the
// source, and the answer then confirms it or sets it right: a source with sound renders on, a
// silent one is rendered again with its silent stand-in, and ranges past the end fail as ever.
TEST_F(Render, ACutWidescreenRenderStartsBeforeTheSourceIsProbed) {
  // A stand-in ffmpeg: the real one, whose probes (nothing but "-i" and a path) answer only
  // once a render has started, noting whether one had.
  fs::path real = *ffmpeg::find_ffmpeg();
  fs::path started = out_ / "render started", log = out_ / "probes.log";
  fs::path fake = test::write_script(
      out_ / "bin" / "ffmpeg",
      "if [ $# = 2 ] && [ \"$1\" = -i ]; then\n"
      "  i=0; while [ ! -e '" + started.string() + "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
      "  if [ -e '" + started.string() + "' ]; then echo after >> '" + log.string() + "'; "
      "else echo before >> '" + log.string() + "'; fi\n"
      "else case \" $* \" in *\" -filter_complex \"*) touch '" + started.string() + "';; esac; fi\n"
      "exec '" + real.string() + "' \"$@\"");
  const std::string nothing = "Nothing to export: none of the kept ranges holds any part of the video.";
  struct Case {
    std::string what;
    std::string source;
    Json segments;
    double length;  // 0: fails with `nothing`
  } cases[] = {
      {"a source with sound", "talk.mp4", {{{"start", 0.5}, {"end", 1.5}}, {{"start", 2}, {"end", 3.5}}}, 2.5},
      {"a silent source", "silent.mp4", {{{"start", 1}, {"end", 3}}}, 2.0},
      {"ranges past the end", "talk.mp4", {{{"start", 10}, {"end", 12}}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(started);
    fs::remove(log);
    test::TempDir folder("homilux-export-early");
    Json request = {{"sourcePath", media(c.source).string()},
                    {"segments", c.segments},
                    {"overlays", {{{"pngBase64", png_base64(media("red.png"))}, {"startTime", 0}, {"endTime", 1}}}},
                    {"resolution", "source"},
                    {"outputDir", folder.path().string()},
                    {"outputName", "Early"}};
    auto run = [&] {
      test::ScopedEnv ffmpeg("HOMILUX_FFMPEG", fake.string());
      return proc::capture(
          HOMILUX_HARNESS,
          {"start_export", json::dump({{"request", request}}), "--until", "export-done,export-failed"},
          {.capture_stdout = true});
    }();
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(test::read_file(log), "after\n");
    // The events: percents that never step back, then the final one.
    std::vector<Json> events;
    std::istringstream lines(run->out);
    for (std::string line; std::getline(lines, line);) {
      auto j = json::parse(line);
      if (j && j->contains("event")) events.push_back(*j);
    }
    ASSERT_FALSE(events.empty()) << run->out;
    int last = -1;
    for (std::size_t k = 0; k + 1 < events.size(); ++k) {
      EXPECT_EQ(events[k]["event"], "export-progress");
      EXPECT_GE(events[k]["payload"]["progress"].get<int>(), last);
      last = events[k]["payload"]["progress"];
    }
    const Json& final = events.back();
    if (c.length > 0) {
      ASSERT_EQ(final["event"], "export-done") << run->out;
      Probe p = ffprobe(final["payload"]["outputPath"].get<std::string>());
      EXPECT_NEAR(p.duration, c.length, 0.15);
      EXPECT_TRUE(p.audio);
      EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
    } else {
      ASSERT_EQ(final["event"], "export-failed") << run->out;
      EXPECT_EQ(final["payload"]["error"], nothing);
      EXPECT_TRUE(fs::is_empty(folder.path()));
    }
    EXPECT_TRUE(scratch_empty());
  }
}

TEST_F(Render, AnUnmeasurableSourceSendsNoProgress) {
  auto events = finish(start({{"sourcePath", media("raw.h264").string()}, {"outputName", "raw"}}));
  done(events);
  EXPECT_EQ(events.size(), 1u);
}

// The video and audio stream lengths ffprobe reads from a file.
std::pair<double, double> stream_lengths(const fs::path& p) {
  Json j = Json::parse(run_tool("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type,duration", "-of",
                                            "json", p.string()}));
  double video = -1, audio = -1;
  for (const auto& st : j["streams"]) {
    double d = std::stod(st.value("duration", "-1"));
    (st["codec_type"] == "video" ? video : audio) = d;
  }
  return {video, audio};
}

// The mean loudness of a stretch of a file's sound, in dB.
double mean_volume(const fs::path& p, double from, double length) {
  auto r = proc::capture("ffmpeg", {"-v", "info", "-ss", fixed3(from), "-t", fixed3(length), "-i", p.string(), "-af",
                                    "volumedetect", "-f", "null", "-"},
                         {.capture_stderr = true});
  if (!r) return -1000;
  auto at = r->err.find("mean_volume: ");
  return at == std::string::npos ? -1000 : std::stod(r->err.substr(at + 13));
}

// Picture and sound end together in every shape of request, the sermon's sound is heard to
// the end, and progress counts the same footage the cut takes.
TEST_F(Render, PictureAndSoundEndTogether) {
  const std::string card = png_base64(media("red.png"));
  const Json music = {{"sourcePath", media("hymn.mp3").string()}, {"startTime", 0}, {"endTime", 3}, {"volume", 0.5}};
  struct Case {
    std::string name;
    Json request;
    double length;
  } cases[] = {
      {"a card to the end", {{"overlays", {{{"pngBase64", card}, {"startTime", 0}, {"endTime", 4}}}}}, 4},
      {"music without segments", {{"musicTrack", music}}, 4},
      {"music and segments", {{"musicTrack", music}, {"segments", {{{"start", 0.5}, {"end", 3.5}}}}}, 3},
      {"an extra clip", {{"segments", {{{"start", 0}, {"end", 2}}}}, {"extraClips", {media("blue.mp4").string()}}}, 4},
      {"a segment starting before zero", {{"segments", {{{"start", -2}, {"end", 1}}, {{"start", 2}, {"end", 3.5}}}}}, 2.5},
  };
  for (auto& c : cases) {
    c.request["sourcePath"] = media("talk.mp4").string();
    auto events = finish(start(c.request));
    fs::path out = done(events);
    auto [video, audio] = stream_lengths(out);
    EXPECT_NEAR(video, c.length, 0.1) << c.name;
    EXPECT_NEAR(audio, video, 0.1) << c.name;  // one frame at 10 fps
    // The tone of the source is still there in the last second.
    EXPECT_GT(mean_volume(out, c.length - 0.9, 0.7), -40) << c.name;
    auto p = progress(events);
    ASSERT_FALSE(p.empty()) << c.name;
    EXPECT_GE(p.back(), 90) << c.name;
  }
}

// A failed, killed or interrupted render keeps the earlier export of the same name and leaves
// nothing else behind; a "q" on our standard input reaches no child.
TEST_F(Render, AnInterruptedRenderKeepsTheEarlierExport) {
  const fs::path target = out_ / "Sunday.mp4";
  const std::string earlier = "an earlier, good export";
  struct Case {
    std::string name;
    int signal;          // sent to ffmpeg once it has started; 0: none
    bool read_only;      // the folder cannot be written
    bool q_on_stdin;     // our standard input carries "q"
    std::string error;   // the start of the failure; empty: the render succeeds
  } cases[] = {
      {"SIGKILL", SIGKILL, false, false, "ffmpeg exited with code -1"},
      {"SIGTERM", SIGTERM, false, false, "ffmpeg exited with code "},
      {"read-only folder", 0, true, false, "ffmpeg exited with code 1: " + out_.path().string() + "/.homilux-job_"},
      {"q on standard input", 0, false, true, ""},
  };
  for (const auto& c : cases) {
    if (c.read_only && geteuid() == 0) continue;  // root writes anyway
    test::write_file(target, earlier);
    int saved = -1;
    if (c.q_on_stdin) {
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      ASSERT_EQ(write(fds[1], "q\nq\nq\n", 6), 6);
      saved = dup(0);
      dup2(fds[0], 0);
      close(fds[0]);
      close(fds[1]);
    }
    if (c.read_only) fs::permissions(out_.path(), fs::perms::owner_write, fs::perm_options::remove);
    std::string job = start({{"sourcePath", media("long.mp4").string()}, {"outputName", "Sunday"},
                             {"resolution", "1080p"}});
    if (c.signal) {
      bool sent = false;
      for (int i = 0; i < 400 && !sent; ++i) {
        for (pid_t pid : test::ffmpeg_children(".homilux-" + job)) sent = kill(pid, c.signal) == 0;
        if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_TRUE(sent) << c.name;
    }
    auto events = finish(job);
    if (saved >= 0) {
      dup2(saved, 0);
      close(saved);
    }
    fs::permissions(out_.path(), fs::perms::owner_write, fs::perm_options::add);
    ASSERT_FALSE(events.empty()) << c.name;
    if (c.error.empty()) {
      ASSERT_EQ(events.back().name, "export-done") << c.name << ": " << json::dump(events.back().payload);
      EXPECT_NEAR(ffprobe(target).duration, 12.0, 0.2) << c.name;
    } else {
      ASSERT_EQ(events.back().name, "export-failed") << c.name;
      std::string error = events.back().payload.value("error", "");
      EXPECT_TRUE(error.starts_with(c.error)) << c.name << ": " << error;
      EXPECT_EQ(test::read_file(target), earlier) << c.name;
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(out_.path())) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"Sunday.mp4"}) << c.name;
    EXPECT_TRUE(scratch_empty()) << c.name;
  }
}

// Two jobs aiming at one name: the later one's file ends up there whole, whichever finishes
// first, and nothing else is left behind.
TEST_F(Render, TwoJobsForOneNameLeaveTheLaterFile) {
  std::string a = start({{"sourcePath", media("talk.mp4").string()}, {"outputName", "Same"}});
  std::string b = start({{"sourcePath", media("blue.mp4").string()}, {"outputName", "Same"}});
  auto first = finish(a);
  EXPECT_EQ(finish(b).back().name, "export-done");
  ASSERT_FALSE(first.empty());
  // The earlier one either landed before the later one replaced it, or came too late to land.
  if (first.back().name == "export-failed")
    EXPECT_EQ(first.back().payload.value("error", ""),
              "This export was not saved: a newer export to " + (out_ / "Same.mp4").string() + " was started after it.");
  else
    EXPECT_EQ(done(first), out_ / "Same.mp4");
  EXPECT_NEAR(ffprobe(out_ / "Same.mp4").duration, 2.0, 0.2);
  EXPECT_EQ(std::distance(fs::directory_iterator(out_.path()), fs::directory_iterator()), 1);
}

// A newer export to the same file that fails holds nothing back: the older one, still rendering
// when the newer failed, writes its file.
TEST_F(Render, ANewerExportThatFailsLeavesTheFileToTheOlder) {
  const fs::path target = out_ / "Sunday.mp4";
  std::string older = start({{"sourcePath", media("long.mp4").string()}, {"outputName", "Sunday"},
                             {"resolution", "1080p"}});
  // Held until the newer export has failed, so the older one finishes after it.
  std::vector<pid_t> held;
  test::wait_until([&] {
    for (pid_t pid : test::ffmpeg_children(".homilux-" + older))
      if (kill(pid, SIGSTOP) == 0) held.push_back(pid);
    return !held.empty();
  });
  ASSERT_FALSE(held.empty()) << "the older render's ffmpeg was not seen";
  const fs::path gone = out_ / "gone.mp4";
  auto newer = finish(start({{"sourcePath", media("blue.mp4").string()}, {"outputName", "Sunday"},
                             {"extraClips", {gone.string()}}}));
  for (pid_t pid : held) kill(pid, SIGCONT);
  ASSERT_FALSE(newer.empty());
  EXPECT_EQ(newer.back().payload.value("error", ""), "Clip \"" + gone.string() + "\" is no longer on disk");

  EXPECT_EQ(done(finish(older)), target);
  EXPECT_NEAR(ffprobe(target).duration, 12.0, 0.2);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(out_.path())) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"Sunday.mp4"});
}

// A render that finishes after a newer one to the same file was started never takes the name:
// it removes its own file and says why, and the newer file stays.
TEST_F(Render, ASupersededRenderNeverReplacesTheNewerFile) {
  const fs::path target = out_ / "Sunday.mp4";
  std::string older = start({{"sourcePath", media("long.mp4").string()}, {"outputName", "Sunday"},
                             {"resolution", "1080p"}});
  // Held while the newer export runs from start to end, so the older one finishes last.
  std::vector<pid_t> held;
  for (int i = 0; i < 1000 && held.empty(); ++i) {
    for (pid_t pid : test::ffmpeg_children(".homilux-" + older))
      if (kill(pid, SIGSTOP) == 0) held.push_back(pid);
    if (held.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(held.empty()) << "the older render's ffmpeg was not seen";
  std::string newer = start({{"sourcePath", media("blue.mp4").string()}, {"outputName", "Sunday"}});
  auto newer_events = finish(newer);
  for (pid_t pid : held) kill(pid, SIGCONT);
  EXPECT_EQ(done(newer_events), target);

  auto older_events = finish(older);
  ASSERT_FALSE(older_events.empty());
  EXPECT_EQ(older_events.back().name, "export-failed");
  EXPECT_EQ(older_events.back().payload.value("error", ""),
            "This export was not saved: a newer export to " + target.string() + " was started after it.");
  EXPECT_NEAR(ffprobe(target).duration, 2.0, 0.2);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(out_.path())) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"Sunday.mp4"});
  EXPECT_TRUE(scratch_empty());

  // Once the newer one has ended, the next export to the name takes it as usual.
  EXPECT_EQ(done(finish(start({{"sourcePath", media("talk.mp4").string()}, {"outputName", "Sunday"}}))), target);
  EXPECT_NEAR(ffprobe(target).duration, 4.0, 0.2);
}

// An export never takes the place of a file it is made from (the recording, a clip, the music,
// by whatever path it is named), nor of a read-only file: it is refused at once, and every file
// stays as it was.
TEST_F(Render, AnExportNeverReplacesItsOwnInputsOrAReadOnlyFile) {
  test::TempDir in("homilux-export-in");
  const fs::path talk = in / "Sunday.mp4", clip = in / "Clip.mp4", hymn = in / "Hymn.mp4";
  fs::copy_file(media("talk.mp4"), talk);
  fs::copy_file(media("blue.mp4"), clip);
  fs::copy_file(media("blue.mp4"), hymn);
  fs::create_directory_symlink(in.path(), out_ / "linked");
  const fs::path kept = test::write_file(out_ / "Kept.mp4", "an earlier export");
  fs::permissions(kept, fs::perms(0444));
  const std::string made_from = ": the export is made from that file; choose another name or folder";
  struct Case {
    std::string what;
    Json request;
    fs::path target;
    std::string why;
  } cases[] = {
      {"the recording", {{"outputDir", in.path().string()}, {"outputName", "Sunday"}}, talk, made_from},
      {"the recording through a link",
       {{"outputDir", (out_ / "linked").string()}, {"outputName", " Sunday "}},
       out_ / "linked" / "Sunday.mp4",
       made_from},
      {"a clip", {{"outputDir", in.path().string()}, {"outputName", "Clip"}, {"extraClips", {clip.string()}}}, clip,
       made_from},
      {"the music",
       {{"outputDir", in.path().string()},
        {"outputName", "Hymn"},
        {"musicTrack", {{"sourcePath", hymn.string()}, {"startTime", 0}, {"endTime", 1}, {"volume", 0.5}}}},
       hymn,
       made_from},
      {"a read-only file", {{"outputName", "Kept"}}, kept, ": the file is read-only"},
  };
  std::map<fs::path, std::string> before;
  for (const fs::path& f : {talk, clip, hymn, kept}) before[f] = test::read_file(f);
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    c.request["sourcePath"] = talk.string();
    c.request["segments"] = Json::array({{{"start", 0}, {"end", 1}}});
    c.request["overlays"] = Json::array();
    c.request["resolution"] = "source";
    if (!c.request.contains("outputDir")) c.request["outputDir"] = out_.path().string();
    Answer a = test::call_with(app_, "start_export", {{"request", c.request}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "Could not save " + c.target.string() + c.why);
  }
  for (const auto& [f, bytes] : before) EXPECT_TRUE(test::read_file(f) == bytes) << f << " was replaced";
  EXPECT_TRUE(app_.events().empty());
  EXPECT_TRUE(scratch_empty());
}

// Ranges that hold none of the source (empty, or past its end) would render an empty file: the
// job fails instead and writes nothing. A range reaching into the source still renders.
TEST_F(Render, RangesHoldingNothingOfTheSourceFail) {
  const std::string nothing = "Nothing to export: none of the kept ranges holds any part of the video.";
  struct Case {
    std::string what;
    Json segments;
    bool with_clip;
    double length;  // 0: fails
  } cases[] = {
      {"past the end", {{{"start", 10}, {"end", 12}}}, false, 0},
      {"at the end", {{{"start", 4}, {"end", 9}}}, false, 0},
      {"empty ranges", {{{"start", 2}, {"end", 2}}, {{"start", 3}, {"end", 1}}}, false, 0},
      {"before the start", {{{"start", -5}, {"end", -1}}}, false, 0},
      {"past the end, with a clip", {{{"start", 10}, {"end", 12}}}, true, 0},
      {"partly inside", {{{"start", 10}, {"end", 12}}, {{"start", 3}, {"end", 9}}}, false, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json request = {{"sourcePath", media("talk.mp4").string()}, {"segments", c.segments},
                    {"outputName", "Cut"},
                    {"overlays", {{{"pngBase64", png_base64(media("red.png"))}, {"startTime", 0}, {"endTime", 1}}}}};
    if (c.with_clip) request["extraClips"] = {media("blue.mp4").string()};
    auto events = finish(start(request));
    ASSERT_FALSE(events.empty());
    if (c.length > 0) {
      EXPECT_NEAR(ffprobe(done(events)).duration, c.length, 0.2);
      fs::remove(out_ / "Cut.mp4");
    } else {
      EXPECT_EQ(events.back().name, "export-failed");
      EXPECT_EQ(events.back().payload.value("error", ""), nothing);
    }
    EXPECT_TRUE(fs::is_empty(out_.path()));
    EXPECT_TRUE(scratch_empty());
  }
}

// ---- what ffmpeg 5.1 does with the argument lists as first written ----

TEST_F(Render, AClipWithoutAudioOrStatedLengthStillEnds) {
  auto events = finish(start({{"sourcePath", media("talk.mp4").string()},
                              {"segments", {{{"start", 0}, {"end", 1}}}},
                              {"extraClips", {media("raw.h264").string()}}}));
  Probe p = ffprobe(done(events));
  EXPECT_NEAR(p.duration, 3.0, 0.2);
}

// A file whose header states no length is decoded to the end before the render: the bar shows how
// far that has read in its first tenth (to 9 once the whole file is read), then the render's
// percents continue above it.
TEST_F(Render, MeasuringByDecodingShowsProgress) {
  // The stream really states no length, so the decode runs.
  Json header = Json::parse(run_tool("ffprobe", {"-v", "error", "-show_entries", "format=duration:stream=duration",
                                                 "-of", "json", media("long.h264").string()}));
  EXPECT_FALSE(header["format"].contains("duration")) << header.dump();
  for (const auto& st : header["streams"]) EXPECT_FALSE(st.contains("duration")) << header.dump();

  struct Case {
    const char* what;
    Json request;
    double length;
  };
  const std::vector<Case> cases{
      {"an appended clip",
       {{"sourcePath", media("talk.mp4").string()},
        {"segments", {{{"start", 0}, {"end", 1}}}},
        {"extraClips", {media("long.h264").string()}}},
       9.0},
      {"a silent source that is cut",
       {{"sourcePath", media("long.h264").string()}, {"segments", {{{"start", 1}, {"end", 4}}}}},
       3.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto events = finish(start(c.request));
    Probe p = ffprobe(done(events));
    EXPECT_NEAR(p.duration, c.length, 0.2);
    auto values = progress(events);
    ASSERT_FALSE(values.empty());
    std::vector<int> measuring, render;
    for (int v : values) (v < 10 ? measuring : render).push_back(v);
    // Measuring comes first, and reaches the end of its share once the file is read.
    ASSERT_FALSE(measuring.empty());
    EXPECT_EQ(measuring.back(), 9) << ::testing::PrintToString(values);
    ASSERT_FALSE(render.empty());
    EXPECT_EQ(render.front(), 10) << ::testing::PrintToString(values);
    EXPECT_GE(render.back(), 95) << ::testing::PrintToString(values);
  }
}

TEST_F(Render, ASilentSourceExportsWithMusic) {
  auto events = finish(start({{"sourcePath", media("silent.mp4").string()},
                              {"segments", {{{"start", 0}, {"end", 1}}, {{"start", 2}, {"end", 3.5}}}},
                              {"musicTrack",
                               {{"sourcePath", media("hymn.mp3").string()},
                                {"startTime", 0.5},
                                {"endTime", 2},
                                {"volume", 0.5}}}}));
  Probe p = ffprobe(done(events));
  EXPECT_NEAR(p.duration, 2.5, 0.15);
  EXPECT_TRUE(p.audio);
}

TEST_F(Render, ScratchPathWithColonAndApostrophe) {
  fs::path cache_home = home_.home() / "O'Neil: cache, [1]";
  test::ScopedEnv cache("XDG_CACHE_HOME", cache_home.string());
  auto events = finish(start({{"sourcePath", media("moving.mp4").string()},
                              {"segments", {{{"start", 0}, {"end", 1}}}},
                              {"format", "mobile"},
                              {"captionsAss",
                               "[Script Info]\nScriptType: v4.00+\n\n[Events]\nFormat: Layer, Start, End, Style, "
                               "Text\nDialogue: 0,0:00:00.00,0:00:01.00,Default,Amen\n"}}));
  done(events);
  fs::path scratch = cache_home / std::string(kAppIdentifier) / "overlays";
  EXPECT_TRUE(fs::is_directory(scratch));
  EXPECT_TRUE(fs::is_empty(scratch));
}

TEST_F(Render, OverlaysAreFittedToASmallerWidescreenSize) {
  auto events = finish(start({{"sourcePath", media("hd.mp4").string()},
                              {"resolution", "720p"},
                              {"overlayAnimation", "none"},
                              {"overlays", {{{"pngBase64", png_base64(media("corner.png"))}, {"startTime", 0},
                                             {"endTime", 1}}}}}));
  fs::path out = done(events);
  Frame f = frame_at(out, 0.5);
  ASSERT_EQ(f.width, 1280);
  // The card's lower-right box (x > 1700, y > 900 of 1920 × 1080) lands at two thirds scale.
  EXPECT_TRUE(near(f.at(1200, 650), {255, 0, 0})) << f.at(1200, 650)[0] << "," << f.at(1200, 650)[1];
  EXPECT_TRUE(near(f.at(1000, 500), {128, 128, 128})) << f.at(1000, 500)[0];
}


// A video is rendered only as it was when the page opened it: another recording copied over it
// under the same name since then is refused by the export, the MP3 and the proxy alike, until
// it is opened again.
TEST_F(Render, AVideoReplacedSinceItWasOpenedIsRefusedUntilOpenedAgain) {
  using namespace std::chrono_literals;
  test::TempDir folder("homilux-export-replaced");
  const fs::path sunday = folder / "Sunday Service.mp4";
  test::copy_over(media("talk.mp4"), sunday, std::chrono::system_clock::now() - 24h);
  ASSERT_TRUE(test::call_with(app_, "load_local", {{"path", sunday.string()}}).ok);
  test::copy_over(media("blue.mp4"), sunday, std::chrono::system_clock::now());

  const Json request = {{"sourcePath", sunday.string()}, {"segments", Json::array()},
                        {"overlays", Json::array()},     {"resolution", "source"},
                        {"outputDir", out_.path().string()}, {"outputName", "Replaced"}};
  const struct {
    std::string command;
    Json args;
  } calls[] = {
      {"start_export", {{"request", request}}},
      {"export_audio",
       {{"sourcePath", sunday.string()}, {"segments", Json::array()}, {"normalizeAudio", false},
        {"outputDir", out_.path().string()}}},
      {"prepare_proxy", {{"path", sunday.string()}}},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.command);
    Answer a = test::call_with(app_, c.command, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "Sunday Service.mp4 changed on disk since it was opened \u2014 open it again.");
  }
  EXPECT_TRUE(app_.events().empty());
  EXPECT_TRUE(fs::is_empty(out_.path()));

  // Opened again, the recording on disk now is the edit's.
  ASSERT_TRUE(test::call_with(app_, "load_local", {{"path", sunday.string()}}).ok);
  fs::path out = done(finish(start(request)));
  EXPECT_NEAR(ffprobe(out).duration, 2, 0.15);
}

// A recording copied over the source while it renders stops the render: its file is not saved.
TEST_F(Render, AVideoReplacedDuringItsRenderStopsIt) {
  test::TempDir folder("homilux-export-replaced-late");
  const fs::path sunday = folder / "Sunday Service.mp4";
  fs::copy_file(media("ten_minutes.mp4"), sunday);
  ASSERT_TRUE(test::call_with(app_, "load_local", {{"path", sunday.string()}}).ok);
  const std::string job = start({{"sourcePath", sunday.string()}, {"resolution", "1080p"}, {"outputName", "Late"}});
  ASSERT_TRUE(test::wait_until(
      [&] {
        for (const auto& e : app_.events())
          if (e.name == "export-progress") return true;
        return false;
      },
      std::chrono::seconds(120)));
  test::copy_over(media("blue.mp4"), sunday, std::chrono::system_clock::now());
  auto events = finish(job);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "export-failed");
  EXPECT_EQ(events.back().payload.value("error", ""),
            "Sunday Service.mp4 changed on disk since it was opened \u2014 open it again.");
  EXPECT_TRUE(fs::is_empty(out_.path()));
}

// What ffmpeg said of the source when the page opened it is what the export goes by: the job
// does not ask again. (A file changed while keeping its size and time, to show it: the old
// facts plan the render, which then fails in ffmpeg, not at a question about the file.)
TEST_F(Render, AnOpenedVideoIsNotAskedAboutAgain) {
  test::TempDir folder("homilux-export-known");
  const fs::path sunday = folder / "Sunday Service.mp4";
  fs::copy_file(media("talk.mp4"), sunday);
  ASSERT_TRUE(test::call_with(app_, "load_local", {{"path", sunday.string()}}).ok);
  struct stat before {};
  ASSERT_EQ(::stat(sunday.c_str(), &before), 0);
  test::write_file(sunday, std::string(static_cast<std::size_t>(before.st_size), '\0'));
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, sunday.c_str(), times, 0), 0);

  auto events = finish(start({{"sourcePath", sunday.string()}, {"format", "mobile"}, {"mobileFraming", "center"}}));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "export-failed");
  const std::string error = events.back().payload.value("error", "");
  EXPECT_TRUE(error.starts_with("ffmpeg exited with code")) << error;
}

}  // namespace

// The application killed mid-export: its ffmpeg goes with it, and the half-written render it
// leaves is removed by the next start (remove_stale_partials), while a live render's is kept.
TEST_F(Render, AKilledApplicationLeavesNoRenderBehind) {
  Json request = {{"sourcePath", media("ten_minutes.mp4").string()}, {"segments", Json::array()},
                  {"overlays", Json::array()}, {"resolution", "1080p"}, {"outputDir", out_.path().string()},
                  {"outputName", "killed"}};
  const std::string args = json::dump({{"request", request}});
  pid_t app = ::fork();
  if (app == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execl(HOMILUX_HARNESS, HOMILUX_HARNESS, "start_export", args.c_str(), "--until", "export-done,export-failed",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(app, 0);
  std::vector<pid_t> ffmpeg;
  bool started = test::wait_until([&] {
    ffmpeg = test::children_named(app, "ffmpeg");
    return !ffmpeg.empty();
  });
  // The partial file is there once ffmpeg has opened its output.
  auto partials = [&] {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(out_.path()))
      if (e.path().filename().string().starts_with(".homilux-")) out.push_back(e.path());
    return out;
  };
  bool writing = started && test::wait_until([&] { return !partials().empty(); });
  ::kill(app, SIGKILL);
  ::waitpid(app, nullptr, 0);
  ASSERT_TRUE(started) << "ffmpeg was not seen running";
  ASSERT_TRUE(writing) << "no partial file appeared";
  bool gone = test::wait_until([&] { return !test::running(ffmpeg[0]); });
  if (!gone) ::kill(ffmpeg[0], SIGKILL);
  EXPECT_TRUE(gone) << "ffmpeg ran on after the application was killed";
  const std::vector<fs::path> left = partials();
  ASSERT_EQ(left.size(), 1u);

  // A render of this (live) process, noted the same way, is left alone.
  fs::path mine = out_ / fmt::format(".homilux-job_1-{}.part.mp4", static_cast<long>(::getpid()));
  test::write_file(mine, "still rendering");
  {
    PartialNote note(app_, mine);
    remove_stale_partials(app_);
    EXPECT_FALSE(fs::exists(left[0])) << left[0];
    EXPECT_TRUE(fs::exists(mine));
  }
  EXPECT_EQ(test::notes_left(home_.cache()), 0u);
  EXPECT_FALSE(fs::exists(out_ / "killed.mp4"));
}

namespace hx::exporting {
namespace {

// The longest edits an export takes: 20,000 kept ranges, 10,000 cards, and the MP3 of 20,000
// ranges. Each starts its ffmpeg, the graph handed over in a file; the test then ends the render
// (ffmpeg takes a long while to run a graph of that size through).
TEST_F(Render, ExportsAtTheLimitsStartTheirRender) {
  const std::string card = "data:image/png;base64," + codec::base64_encode(test::read_file(media("red.png")));
  Json ranges = Json::array(), cards = Json::array();
  for (std::size_t i = 0; i < kMaxSegments; ++i)
    ranges.push_back({{"start", (i % 40) * 0.1}, {"end", (i % 40) * 0.1 + 0.1}});
  for (std::size_t i = 0; i < kMaxOverlays; ++i)
    cards.push_back({{"pngBase64", card}, {"startTime", (i % 40) * 0.1}, {"endTime", (i % 40) * 0.1 + 0.1}});
  auto partials = [&] {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(out_.path()))
      if (e.path().filename().string().starts_with(".homilux-")) out.push_back(e.path());
    return out;
  };
  // Waits for the render's ffmpeg to run (or for the job to give up), then ends it.
  auto started = [&](const std::function<bool()>& ended) {
    std::vector<pid_t> running;
    bool ran = test::wait_until([&] {
      running = test::ffmpeg_children("-filter_complex_script");
      return !running.empty() || ended();
    }, std::chrono::seconds(600));
    for (pid_t pid : running) ::kill(pid, SIGKILL);
    return ran && !running.empty();
  };
  struct Case {
    std::string name;
    Json request;
  } cases[] = {
      {"20,000 ranges", {{"sourcePath", media("talk.mp4").string()}, {"segments", ranges}}},
      {"10,000 cards", {{"sourcePath", media("talk.mp4").string()}, {"segments", Json::array({{{"start", 0}, {"end", 4}}})},
                        {"overlays", cards}}},
  };
  for (const auto& c : cases) {
    const std::string job = start(c.request);
    auto final_event = [&] {
      for (const auto& e : app_.events())
        if (e.name != "export-progress" && e.payload.value("jobId", "") == job) return true;
      return false;
    };
    const bool wrote = started(final_event);
    auto events = finish(job);
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(wrote) << c.name << ": " << json::dump(events.back().payload);
    EXPECT_TRUE(partials().empty()) << c.name;
    EXPECT_TRUE(scratch_empty()) << c.name;
  }

  auto audio = std::async(std::launch::async, [&] {
    return test::call_with(app_, "export_audio", {{"sourcePath", media("talk.mp4").string()}, {"segments", ranges},
                                                  {"normalizeAudio", false}, {"outputDir", out_.path().string()}});
  });
  EXPECT_TRUE(started([&] { return audio.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
      << "the MP3 of 20,000 ranges";
  Answer a = audio.get();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text.find("Argument list too long"), std::string::npos) << a.text;
  EXPECT_TRUE(scratch_empty());
}

// A graph too long to be one argument goes to ffmpeg in a file; a short one stays an argument.
TEST(RenderArgs, ALongGraphIsHandedOverInAFile) {
  test::TempDir dir;
  RenderPlan plan;
  plan.source = "/v/sermon.mp4";
  plan.output = "/v/out.mp4";
  for (int i = 0; i < 3; ++i) plan.segments.push_back({i * 1.0, i + 0.5});
  auto args = compose_args(plan);
  const auto short_args = args;
  ASSERT_TRUE(graph_into_file(args, dir / "graph.txt"));
  EXPECT_EQ(args, short_args);
  EXPECT_FALSE(fs::exists(dir / "graph.txt"));

  for (std::size_t i = 3; i < kMaxSegments; ++i) plan.segments.push_back({i * 1.0, i + 0.5});
  args = compose_args(plan);
  auto at = std::find(args.begin(), args.end(), "-filter_complex");
  ASSERT_NE(at, args.end());
  const std::string graph = *(at + 1);
  ASSERT_TRUE(graph_into_file(args, dir / "graph.txt"));
  EXPECT_EQ(std::find(args.begin(), args.end(), "-filter_complex"), args.end());
  auto script = std::find(args.begin(), args.end(), "-filter_complex_script");
  ASSERT_NE(script, args.end());
  EXPECT_EQ(*(script + 1), (dir / "graph.txt").string());
  EXPECT_EQ(test::read_file(dir / "graph.txt"), graph);
  for (const auto& a : args) EXPECT_LE(a.size(), kLongGraphBytes);
}

// A frame rate or a video bitrate that no encoder can make anything of is refused, with what
// to give instead.
TEST(ExportRequestRead, UnusableEncodingValuesAreRefused) {
  struct Case {
    Json extra;
    std::string error;
  } cases[] = {
      {{{"frameRate", 0}},
       "a frame rate of 0 frames a second cannot be rendered; give one above 0, or none to keep the video's own"},
      {{{"frameRate", -30}},
       "a frame rate of -30 frames a second cannot be rendered; give one above 0, or none to keep the video's own"},
      {{{"videoBitrateKbps", 0}},
       "a video bitrate of 0 kbit/s cannot be rendered; give one above 0, or none for 6 Mbit/s"},
      {{{"frameRate", 1e9}},
       "a frame rate of 1000000000 frames a second cannot be rendered; give one of at most 240, or none to keep "
       "the video's own"},
      {{{"frameRate", 240.5}},
       "a frame rate of 240.5 frames a second cannot be rendered; give one of at most 240, or none to keep the "
       "video's own"},
      {{{"frameRate", 240}}, ""},
      {{{"frameRate", 29.97}, {"videoBitrateKbps", 2500}}, ""},
      {{{"frameRate", nullptr}, {"videoBitrateKbps", nullptr}}, ""},
  };
  for (const auto& c : cases) {
    Json j = {{"sourcePath", "/v/a.mp4"}, {"segments", Json::array()}, {"overlays", Json::array()},
              {"resolution", "source"}};
    for (const auto& [k, v] : c.extra.items()) j[k] = v;
    auto r = ExportRequest::from_json(j);
    if (c.error.empty()) EXPECT_TRUE(r.ok()) << json::dump(c.extra) << ": " << r.error();
    else EXPECT_EQ(r.ok() ? std::string("accepted") : r.error(), c.error) << json::dump(c.extra);
  }
}

// ---- the notes of renders a killed run left ----

class Notes : public ::testing::Test {
 protected:
  fs::path notes() const { return home_.cache() / "renders"; }
  // The id of a process that has ended.
  static pid_t ended_process() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
  }
  fs::path note(pid_t pid, int n) const { return notes() / fmt::format("{}-{}.note", static_cast<long>(pid), n); }
  static fs::path part(const fs::path& folder, pid_t pid) {
    return folder / fmt::format(".homilux-job_1-{}.part.mp4", static_cast<long>(pid));
  }
  static void sparse(const fs::path& p, std::uintmax_t size) {
    test::write_file(p, "");
    fs::resize_file(p, size);
  }

  test::IsolatedHome home_;
  test::TempDir elsewhere_{"homilux-elsewhere"};
  shell::HeadlessApp app_;
};

// A note of any shape (a terabyte sparse file, a link to a large video, a name outside the
// folders renders go to) is removed without being read whole, and takes nothing with it; a
// real render's leftover beside it still goes.
TEST_F(Notes, HostileNotesNeitherStopTheStartNorRemoveOtherFiles) {
  const fs::path exports = home_.home() / "Videos" / "Homilux";
  fs::create_directories(exports);
  const pid_t gone = ended_process();
  // A render that was killed: its note, written as a render writes it, and its part file.
  const fs::path left = test::write_file(part(exports, gone), "half a render");
  {
    PartialNote real(app_, left);
  }
  test::write_file(note(gone, 1), left.native());
  // Hostile notes of the same dead process.
  sparse(note(gone, 2), std::uintmax_t{1} << 40);
  const fs::path video = elsewhere_ / "sermon.mp4";
  sparse(video, std::uintmax_t{475} << 20);
  fs::create_symlink(video, note(gone, 3));
  const fs::path outside = test::write_file(part(elsewhere_.path(), gone), "someone else's file");
  test::write_file(note(gone, 4), outside.native());
  const fs::path climbing = exports / ".." / ".." / elsewhere_.path().filename() / outside.filename();
  test::write_file(note(gone, 5), climbing.native());

  auto began = std::chrono::steady_clock::now();
  remove_stale_partials(app_);
  auto took = std::chrono::steady_clock::now() - began;
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(video));
  for (int n = 1; n <= 5; ++n) EXPECT_FALSE(fs::exists(fs::symlink_status(note(gone, n)))) << n;
}

// What the sweep takes of a killed render: its part file, by its exact name, in a folder renders
// were written to and reached without a link, and the job's scratch files in the cache (its long
// filter graph, its cards). A name that only begins like a part file, and a part file that a
// recorded folder, since made a link, now leads to, stay.
TEST_F(Notes, OnlyAPartFileItselfGoesWithItsJobsScratchFiles) {
  const fs::path exports = home_.home() / "Videos" / "Homilux";
  const fs::path moved = home_.home() / "Videos" / "Moved";
  fs::create_directories(exports);
  fs::create_directories(moved);
  const pid_t gone = ended_process();
  const fs::path left = test::write_file(part(exports, gone), "half a render");
  { PartialNote real(app_, left); }
  test::write_file(note(gone, 1), left.native());
  const fs::path kept = test::write_file(exports / (part(exports, gone).filename().string() + ".keep"), "mine");
  test::write_file(note(gone, 2), kept.native());
  // A folder renders went to, made a link to another folder since.
  { PartialNote real(app_, part(moved, gone)); }
  fs::remove(moved);
  const fs::path target = elsewhere_ / "target";
  fs::create_directories(target);
  fs::create_symlink(target, moved);
  const fs::path beyond = test::write_file(part(target, gone), "not a render of this program");
  test::write_file(note(gone, 3), part(moved, gone).native());
  // The job's scratch files, and another job's.
  const fs::path scratch = home_.cache() / "overlays";
  const fs::path graph = test::write_file(scratch / "job_1_graph.txt", "[0:v]null[v]");
  const fs::path card = test::write_file(scratch / "job_1_ov_0.png", "png");
  const fs::path other = test::write_file(scratch / "job_12_graph.txt", "[0:v]null[v]");

  remove_stale_partials(app_);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_FALSE(fs::exists(graph));
  EXPECT_FALSE(fs::exists(card));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(beyond));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_EQ(test::notes_left(home_.cache()), 0u);
}

// A part file in a folder reached through a link is noted by the folder's real path, and so
// still goes.
TEST_F(Notes, APartFileInALinkedFolderIsNotedByItsRealFolder) {
  const fs::path real = elsewhere_ / "exports";
  fs::create_directories(real);
  const fs::path linked = home_.home() / "Exports";
  fs::create_symlink(real, linked);
  const pid_t gone = ended_process();
  const fs::path left = test::write_file(part(real, gone), "half a render");
  fs::path named;
  {
    PartialNote note_of_it(app_, part(linked, gone));
    for (const auto& e : fs::directory_iterator(notes()))
      if (e.path().extension() == ".note") named = test::read_file(e.path());
  }
  EXPECT_EQ(named, part(real, gone));
  test::write_file(note(gone, 1), named.native());
  remove_stale_partials(app_);
  EXPECT_FALSE(fs::exists(left));
}

// The harness starts as the window does: it clears what a killed run left before its command.
TEST_F(Notes, TheHarnessSweepsAtItsStart) {
  const pid_t gone = ended_process();
  const fs::path left = test::write_file(part(elsewhere_.path(), gone), "half a render");
  {
    PartialNote real(app_, left);
  }
  test::write_file(note(gone, 1), left.native());
  sparse(note(gone, 2), std::uintmax_t{1} << 40);
  auto r = proc::capture(HOMILUX_HARNESS, {"ffmpeg_available"}, {.capture_stdout = true, .capture_stderr = true});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->exit_code, 0) << r->err;
  EXPECT_FALSE(fs::exists(left));
  EXPECT_FALSE(fs::exists(note(gone, 1)));
  EXPECT_FALSE(fs::exists(note(gone, 2)));
}

}  // namespace
}  // namespace hx::exporting
