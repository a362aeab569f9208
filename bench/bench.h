#pragma once
// What the native benchmarks share: timing, medians and running ffmpeg by hand.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ffmpeg.h"
#include "proc.h"

namespace hx::bench {

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The middle value (the mean of the two middle ones for an even count); 0 for none.
inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Processor time so far of this process (all its threads) and of every child it has reaped.
inline double cpu_seconds() {
  rusage self{}, children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(self.ru_utime) + s(self.ru_stime) + s(children.ru_utime) + s(children.ru_stime);
}

struct Timing {
  double wall = 0;
  double cpu = 0;
};

// Times one run (a callable answering whether it succeeded); a failed run ends the benchmark.
template <class F>
Timing timed(const char* what, F&& run) {
  auto start = std::chrono::steady_clock::now();
  double cpu = cpu_seconds();
  if (!run()) {
    std::fprintf(stderr, "%s failed\n", what);
    std::exit(1);
  }
  return {seconds_since(start), cpu_seconds() - cpu};
}

// The same work done two ways, in pairs that alternate which goes first, so a busy moment of a
// shared machine weighs on both halves of a pair; the medians of the pairs' own ratios are the
// figures, wall time and processor time side by side.
struct Pairs {
  std::vector<Timing> a, b;

  template <class A, class B>
  static Pairs run(int pairs, const char* a_name, A&& a_run, const char* b_name, B&& b_run) {
    Pairs out;
    for (int i = 0; i < pairs; ++i) {
      if (i % 2 == 0) {
        out.a.push_back(timed(a_name, a_run));
        out.b.push_back(timed(b_name, b_run));
      } else {
        out.b.push_back(timed(b_name, b_run));
        out.a.push_back(timed(a_name, a_run));
      }
    }
    return out;
  }
  // The pairs' own wall ratios, in the order they ran.
  std::vector<double> wall_ratios() const {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size(); ++i) r.push_back(a[i].wall / b[i].wall);
    return r;
  }
  double wall_ratio() const { return median(wall_ratios()); }
  double cpu_ratio() const {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size(); ++i) r.push_back(b[i].cpu > 0 ? a[i].cpu / b[i].cpu : 0);
    return median(r);
  }
  static double median_of(const std::vector<Timing>& v, double Timing::*field) {
    std::vector<double> x;
    for (const auto& t : v) x.push_back(t.*field);
    return median(x);
  }
  // What A costs beyond B, in seconds: the median of the pairs' differences.
  double extra(double Timing::*field) const {
    std::vector<double> d;
    for (std::size_t i = 0; i < a.size(); ++i) d.push_back(a[i].*field - b[i].*field);
    return median(d);
  }
  // "name: A 1.234 s wall 2.345 s cpu | B ... | ratio 1.010 wall 1.002 cpu (median of N pairs)",
  // then what A costs beyond B.
  void print(const char* name, const char* a_name, const char* b_name) const {
    std::printf("%-34s %s %7.3f s wall %7.3f s cpu | %s %7.3f s wall %7.3f s cpu | ratio %.3f wall %.3f cpu"
                " (median of %zu pairs)\n",
                name, a_name, median_of(a, &Timing::wall), median_of(a, &Timing::cpu), b_name,
                median_of(b, &Timing::wall), median_of(b, &Timing::cpu), wall_ratio(), cpu_ratio(), a.size());
    std::printf("%-34s %s beyond %s: %+.3f s wall %+.3f s cpu (median of the pairs' differences)\n", "", a_name,
                b_name, extra(&Timing::wall), extra(&Timing::cpu));
    // Each pair's wall ratio, A first in the odd pairs: how far the machine's noise spreads them.
    std::string each;
    for (double r : wall_ratios()) each += fmt::format(" {:.3f}", r);
    std::printf("%-34s each pair's wall ratio:%s\n", "", each.c_str());
    std::fflush(stdout);
  }
};

// The machine's load average over the last minute, for the record: the figures of a shared
// machine mean little without it.
inline void print_load(const char* when) {
  double load[3] = {0, 0, 0};
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = load[1] = load[2] = 0;
    std::fclose(f);
  }
  std::printf("load average %s: %.2f %.2f %.2f (this machine has %u cores)\n", when, load[0], load[1], load[2],
              std::thread::hardware_concurrency());
  std::fflush(stdout);
}

// The folder generated test media are kept in between runs: HOMILUX_BENCH_MEDIA, else
// homilux-bench-media in the per-user cache folder (outside any checkout, like the tests' tool
// cache). Fixed at the first call, so a benchmark may point XDG_CACHE_HOME at a scratch folder
// for the application afterwards.
inline const std::filesystem::path& media_folder() {
  static const std::filesystem::path folder = [] {
    if (const char* dir = std::getenv("HOMILUX_BENCH_MEDIA"); dir && *dir) return std::filesystem::path(dir);
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache)
      return std::filesystem::path(cache) / "homilux-bench-media";
    if (const char* home = std::getenv("HOME"); home && *home)
      return std::filesystem::path(home) / ".cache" / "homilux-bench-media";
    return std::filesystem::temp_directory_path() / "homilux-bench-media";
  }();
  return folder;
}

// A generated test video kept between runs: made once in media_folder(), through a name of its
// own, so an interrupted making is never taken for the video.
inline std::filesystem::path cached_media(const std::filesystem::path& ffmpeg, const std::string& name,
                                          const std::vector<std::string>& making_args) {
  const std::filesystem::path& folder = media_folder();
  std::filesystem::create_directories(folder);
  std::filesystem::path file = folder / name;
  if (std::filesystem::exists(file)) return file;
  std::filesystem::path making = folder / (name + ".making.mp4");
  std::vector<std::string> args{"-v", "error", "-y"};
  args.insert(args.end(), making_args.begin(), making_args.end());
  args.push_back(making.string());
  std::fprintf(stderr, "making %s once...\n", file.c_str());
  auto r = proc::capture(ffmpeg, args, {});
  if (!r || r->exit_code != 0) {
    std::fprintf(stderr, "could not make %s\n", file.c_str());
    std::exit(1);
  }
  std::filesystem::rename(making, file);
  return file;
}

// A sermon-length source: 10 minutes of 1920x1080 at 30 fps with stereo sound, made to cost
// what a camera recording costs. A lit stage with a floor and a lectern; a dark figure who
// walks from side to side once a minute, nods and gestures; sensor grain on every frame, so
// no two frames are alike and the encoder works as on real footage (about 8 Mbit/s); sound
// like a voice, a pitch that wanders, in syllables and phrases. One minute is encoded and
// repeated ten times without encoding again (the walk returns to its start each minute, so the
// seams do not show as jumps), which takes minutes where encoding ten would take most of an
// hour on a busy machine.
inline std::filesystem::path sermon_1080p(const std::filesystem::path& ffmpeg) {
  const std::string walk = "520*sin(2*PI*t/60)";
  const std::string stage =
      "gradients=s=1920x1080:d=0.04:c0=0x2a3350:c1=0x5a4630:c2=0x34505c:nb_colors=3:x0=0:y0=0:x1=1919:y1=1079,"
      "format=yuv420p,loop=loop=-1:size=1,fps=30,trim=duration=60,setpts=N/30/TB[stage];"
      "color=c=0x3a2a22:s=1920x300:r=30[floor];color=c=0x181820:s=230x620:r=30[body];"
      "color=c=0xd0a080:s=100x120:r=30[head];color=c=0x181820:s=60x260:r=30[arm];"
      "color=c=0x4a3020:s=260x380:r=30[lectern];"
      "[stage][floor]overlay=x=0:y=780:shortest=1[s0];"
      "[s0][body]overlay=x='845+" + walk + "':y=390:shortest=1[s1];"
      "[s1][head]overlay=x='910+" + walk + "+10*sin(2*PI*t/3)':y=262:shortest=1[s2];"
      "[s2][arm]overlay=x='1075+" + walk + "':y='400+70*sin(2*PI*t/2.5)':shortest=1[s3];"
      "[s3][lectern]overlay=x=1380:y=700:shortest=1,noise=alls=8:allf=t";
  const std::string voice =
      "aevalsrc='0.3*sin(2*PI*(140+25*sin(2*PI*0.7*t))*t)*pow(sin(PI*3*t)\\,2)*(0.6+0.4*sin(2*PI*0.2*t))':"
      "s=48000:d=60";
  auto minute = cached_media(ffmpeg, "homilux-bench-sermon-60s-1080p.mp4",
                             {"-f", "lavfi", "-i", stage, "-f", "lavfi", "-i", voice, "-c:v", "libx264", "-preset",
                              "veryfast", "-crf", "21", "-maxrate", "8M", "-bufsize", "16M", "-g", "60", "-pix_fmt",
                              "yuv420p", "-c:a", "aac", "-b:a", "128k", "-ac", "2", "-shortest"});
  return cached_media(ffmpeg, "homilux-bench-sermon-600s-1080p.mp4",
                      {"-stream_loop", "9", "-i", minute.string(), "-c", "copy", "-movflags", "+faststart"});
}

// Runs ffmpeg to the end, its output unread; whether it succeeded.
inline bool ffmpeg_run(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args) {
  auto r = proc::capture(ffmpeg, args, {});
  return r && r->exit_code == 0;
}

// The ffmpeg the application would use; the benchmark ends when there is none.
inline std::filesystem::path ffmpeg_or_exit() {
  auto found = ffmpeg::find_ffmpeg();
  if (!found) {
    std::fprintf(stderr, "no ffmpeg\n");
    std::exit(1);
  }
  return *found;
}

}  // namespace hx::bench
