// The export module: request decoding, folders, the ffmpeg argument list, and real renders.

#include "export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>

#include <fmt/format.h>

#include "support.h"

namespace fs = std::filesystem;
using namespace hx;
using namespace hx::exporting;

namespace {

TEST(Sanitise, Table) {
  struct Case {
    std::string_view name, expected;
  } cases[] = {
      {"Sunday Service 3.1", "Sunday_Service_3_1"},
      {"a\xC3\xA9" "b", "a_b"},
      {"---", "---"},
      {"...", "Homilux_export"},
      {" a ", "_a_"},
      {"", "Homilux_export"},
      {"Grace and Peace!", "Grace_and_Peace_"},
      {"!!!", "Homilux_export"},
      {"\xF0\x9F\x99\x8F" "x", "_x"},  // one character, one '_'
  };
  for (const auto& c : cases) EXPECT_EQ(sanitise(c.name), c.expected) << c.name;
}

TEST(Folders, DefaultExportDirFollowsTheVideoFolderOrFallsBackToHome) {
  test::IsolatedHome home;
  shell::HeadlessApp app;
  unsetenv("XDG_VIDEOS_DIR");
  EXPECT_EQ(*default_export_dir(app), home.home() / "Videos" / "Homilux");
  setenv("XDG_VIDEOS_DIR", (home.home() / "Films").c_str(), 1);
  EXPECT_EQ(*default_export_dir(app), home.home() / "Films" / "Homilux");
  EXPECT_FALSE(fs::exists(home.home() / "Films"));
  unsetenv("XDG_VIDEOS_DIR");
}

TEST(Folders, PublishDirThroughTheRouter) {
  test::IsolatedHome home;
  shell::HeadlessApp app;
  unsetenv("XDG_VIDEOS_DIR");
  auto a = test::call(app, "publish_dir", R"({"name":"Easter Sunday","base":null})");
  ASSERT_TRUE(a.ok) << a.text;
  fs::path expected = home.home() / "Videos" / "Homilux" / "Easter_Sunday";
  EXPECT_EQ(a.text, json::dump(Json(expected.string())));
  EXPECT_TRUE(fs::is_directory(expected));
  // Reused, and a base of blanks means the default.
  EXPECT_TRUE(test::call(app, "publish_dir", R"({"name":"Easter Sunday","base":"   "})").ok);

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

// ---- the argument list ----

using Args = std::vector<std::string>;

ExportRequest request_from(const std::string& extra_json) {
  Json j = {{"sourcePath", "/v/in.mp4"}, {"segments", Json::array()}, {"overlays", Json::array()}, {"resolution", "source"}};
  j.update(Json::parse("{" + extra_json + "}"));
  auto r = json::read<ExportRequest>(j);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : ExportRequest{};
}

Composition composition(const std::string& extra_json) {
  Composition c;
  c.request = request_from(extra_json);
  c.source = "/v/in.mp4";
  c.output = "/o/out.mp4";
  return c;
}

Args joined(std::initializer_list<Args> parts) {
  Args out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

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
    std::function<Composition()> make;
    Args expected;
  };
  auto with_overlays = [](std::string extra, std::vector<std::pair<double, double>> times) {
    Composition c = composition(extra);
    for (std::size_t i = 0; i < times.size(); ++i)
      c.overlays.push_back({fmt::format("/s/j_ov_{}.png", i), times[i].first, times[i].second});
    return c;
  };
  auto with_music = [](std::string extra, double start) {
    Composition c = composition(extra);
    c.music = MusicUse{"/m/hymn.mp3", start, 5, 0.8};
    return c;
  };
  const std::string cut =
      "[0:v]trim=start=1.000:end=3.000,setpts=PTS-STARTPTS[v0];[0:a]atrim=start=1.000:end=3.000,asetpts=PTS-"
      "STARTPTS[a0];[v0][a0]concat=n=1:v=1:a=1[vcut][acut]";
  const std::string music = "[1:a]atrim=start=0:end=5.000,asetpts=PTS-STARTPTS,volume=0.80";
  const std::string mix = "[amusic];[0:a][amusic]amix=inputs=2:duration=first:normalize=0[amixed]";
  Case cases[] = {
      {"one segment", [] { return composition(R"("segments":[{"start":1,"end":3}])"); },
       joined({kSource, graph(cut, "[vcut]", "[acut]"), kH264, kAac, kTail})},
      {"negative start and end before start",
       [] { return composition(R"("segments":[{"start":-2,"end":1.5},{"start":4,"end":3}])"); },
       joined({kSource,
               graph("[0:v]trim=start=0.000:end=1.500,setpts=PTS-STARTPTS[v0];[0:a]atrim=start=0.000:end=1.500,"
                     "asetpts=PTS-STARTPTS[a0];[0:v]trim=start=4.000:end=4.000,setpts=PTS-STARTPTS[v1];[0:a]atrim="
                     "start=4.000:end=4.000,asetpts=PTS-STARTPTS[a1];[v0][a0][v1][a1]concat=n=2:v=1:a=1[vcut][acut]",
                     "[vcut]", "[acut]"),
               kH264, kAac, kTail})},
      {"nothing", [] { return composition(""); }, joined({kSource, kH264, kAac, kTail})},
      {"nothing muted", [] { return composition(R"("muteAudio":true)"); },
       joined({kSource, kH264, {"-an"}, kTail})},
      {"volume only", [] { return composition(R"("videoVolume":0.5)"); },
       joined({kSource, graph("[0:a]volume=0.50[avol]", "0:v", "[avol]"), kH264, kAac, kTail})},
      {"volume within 0.01", [] { return composition(R"("videoVolume":1.005)"); },
       joined({kSource, kH264, kAac, kTail})},
      {"volume 1.02", [] { return composition(R"("videoVolume":1.02)"); },
       joined({kSource, graph("[0:a]volume=1.02[avol]", "0:v", "[avol]"), kH264, kAac, kTail})},
      {"music at 0.0005 s", [&] { return with_music("", 0.0005); },
       joined({kSource, {"-i", "/m/hymn.mp3"}, graph(music + mix, "0:v", "[amixed]"), kH264, kAac, kTail})},
      {"music at 12.3456 s", [&] { return with_music("", 12.3456); },
       joined({kSource, {"-i", "/m/hymn.mp3"}, graph(music + ",adelay=delays=12346:all=1" + mix, "0:v", "[amixed]"),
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
                     "enable='between(t,10.000,10.500)'[vout]",
                     "[vout]", "0:a"),
               kH264, kAac, kTail})},
      {"slide of ten seconds", [&] { return with_overlays(R"("overlayAnimation":"slide")", {{5, 15}}); },
       joined({kSource, {"-i", "/s/j_ov_0.png"},
               graph("[1:v]format=rgba,loop=loop=-1:size=1:start=0,setpts=N/FRAME_RATE/TB,trim=end=15.500,fade=t=in:"
                     "st=5.000:d=0.400:alpha=1,fade=t=out:st=14.600:d=0.400:alpha=1[fov0];[0:v][fov0]overlay=x=0:y='max("
                     "0\\,(1-min(1\\,(t-5.000)/0.400))*h*0.05)':enable='between(t,5.000,15.000)'[vout]",
                     "[vout]", "0:a"),
               kH264, kAac, kTail})},
      {"muted with loudness and music", [&] { return with_music(R"("muteAudio":true,"normalizeAudio":true)", 0); },
       joined({kSource, {"-i", "/m/hymn.mp3"}, graph(music + mix + ";[amixed]anullsink", "0:v"), kH264, {"-an"},
               kTail})},
      {"loudness", [] { return composition(R"("normalizeAudio":true)"); },
       joined({kSource, graph("[0:a]loudnorm=I=-16:TP=-1.5:LRA=11[anorm]", "0:v", "[anorm]"), kH264, kAac,
               {"-pix_fmt", "yuv420p", "-ar", "48000", "/o/out.mp4"}})},
      {"hevc in mp4, bitrates, frame rate",
       [] { return composition(R"("videoCodec":"hevc","videoBitrateKbps":2500,"audioBitrateKbps":0,"frameRate":29.97)"); },
       joined({kSource, {"-c:v", "libx265", "-preset", "ultrafast", "-tag:v", "hvc1", "-b:v", "2500k", "-r", "29.97"},
               kAac, kTail})},
      {"alac, whole frame rate, bitrate 0",
       [] { return composition(R"("audioCodec":"alac","frameRate":30,"videoBitrateKbps":0,"audioBitrateKbps":96)"); },
       joined({kSource, kH264, {"-r", "30", "-c:a", "alac"}, kTail})},
      {"720p", [] { return composition(R"("resolution":"720p")"); },
       joined({kSource,
               graph("[0:v]scale=1280:720:force_original_aspect_ratio=decrease:force_divisible_by=2,pad=1280:720:(ow-"
                     "iw)/2:(oh-ih)/2[vscale]",
                     "[vscale]", "0:a"),
               kH264, kAac, kTail})},
      {"center", [] {
         Composition c = composition(R"("format":"mobile","mobileFraming":"center")");
         c.framing = Framing::Center;
         return c;
       },
       joined({kSource,
               graph("[0:v]crop=w=2*floor(ih*9/32):h=ih:x=(iw-ow)/2:y=0,scale=1080:1920,setsar=1[vmobile]", "[vmobile]",
                     "0:a"),
               kH264, kAac, kTail})},
      {"pad", [] {
         Composition c = composition(R"("format":"mobile")");
         c.framing = Framing::Pad;
         return c;
       },
       joined({kSource,
               graph("[0:v]scale=1080:1920:force_original_aspect_ratio=decrease,pad=1080:1920:(ow-iw)/2:(oh-ih)/2,"
                     "setsar=1[vmobile]",
                     "[vmobile]", "0:a"),
               kH264, kAac, kTail})},
      {"follow", [] {
         Composition c = composition(R"("format":"mobile")");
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
         Composition c = composition("");
         c.captions_file = "/s/j_captions.ass";
         return c;
       },
       joined({kSource, graph("[0:v]subtitles=filename=/s/j_captions.ass[vsubs]", "[vsubs]", "0:a"), kH264, kAac,
               kTail})},
  };
  for (const auto& c : cases) EXPECT_EQ(compose_args(c.make()), c.expected) << c.name;
}

TEST(Compose, ClipWithoutAudioTwoOverlaysAndMusicNumberTheInputs) {
  Composition c = composition(R"("overlayAnimation":"none")");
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
  Composition c = composition(R"("segments":[{"start":1,"end":3}])");
  c.source_has_audio = false;
  c.source_duration = 6;
  Args args = compose_args(c);
  Args inputs(args.begin(), args.begin() + 9);
  EXPECT_EQ(inputs, (Args{"-y", "-i", "/v/in.mp4", "-f", "lavfi", "-t", "6.000", "-i",
                          "anullsrc=channel_layout=stereo:sample_rate=48000"}));
  EXPECT_NE(args[10].find("[1:a]atrim=start=1.000:end=3.000"), std::string::npos) << args[10];
  // Nothing reads the audio: no stand-in, and no map of a stream that is not there.
  c = composition(R"("resolution":"720p")");
  c.source_has_audio = false;
  args = compose_args(c);
  EXPECT_EQ(std::count(args.begin(), args.end(), "-map"), 1);
  EXPECT_EQ(std::count(args.begin(), args.end(), "-f"), 0);
}

TEST(Compose, OverlaysFollowAWidescreenResize) {
  Composition c = composition(R"("resolution":"720p","overlayAnimation":"none")");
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

}  // namespace
