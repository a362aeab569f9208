#pragma once
// What the native benchmarks share: timing, medians and running ffmpeg by hand.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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
  double wall_ratio() const {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size(); ++i) r.push_back(a[i].wall / b[i].wall);
    return median(r);
  }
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
  // "name: A 1.234 s wall 2.345 s cpu | B ... | ratio 1.010 wall 1.002 cpu (median of N pairs)"
  void print(const char* name, const char* a_name, const char* b_name) const {
    std::printf("%-34s %s %7.3f s wall %7.3f s cpu | %s %7.3f s wall %7.3f s cpu | ratio %.3f wall %.3f cpu"
                " (median of %zu pairs)\n",
                name, a_name, median_of(a, &Timing::wall), median_of(a, &Timing::cpu), b_name,
                median_of(b, &Timing::wall), median_of(b, &Timing::cpu), wall_ratio(), cpu_ratio(), a.size());
    std::fflush(stdout);
  }
};

// A generated test video kept between runs: made once (through a name of its own, so an
// interrupted making is never taken for the video) in HOMILUX_BENCH_MEDIA, or the temp folder.
inline std::filesystem::path cached_media(const std::filesystem::path& ffmpeg, const std::string& name,
                                          const std::vector<std::string>& making_args) {
  const char* dir = std::getenv("HOMILUX_BENCH_MEDIA");
  std::filesystem::path folder = dir && *dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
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

// A sermon-length source: 10 minutes of 1920x1080 at 30 fps with sound, at low complexity. One
// minute is encoded and then repeated ten times without encoding again, which takes seconds
// where encoding ten minutes takes a good while on a busy machine.
inline std::filesystem::path sermon_1080p(const std::filesystem::path& ffmpeg) {
  auto minute = cached_media(ffmpeg, "homilux-bench-60s-1080p.mp4",
                             {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=60", "-f", "lavfi", "-i",
                              "sine=f=440:d=60", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                              "-g", "60", "-c:a", "aac", "-shortest"});
  return cached_media(ffmpeg, "homilux-bench-600s-1080p.mp4",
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
