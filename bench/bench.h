#pragma once
// What the native benchmarks share: timing, medians and running ffmpeg by hand.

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
