// What starting one child costs a process the size of the running application.
//
//   ninja -C build spawn_bench && build/spawn_bench [resident MB] [starts]
//
// The window with its web view keeps some 170 MB resident (the default here). Holding that much,
// this runs /bin/true through proc::capture (the way every probe and render starts its ffmpeg)
// the given number of times (default 50), and after each start writes once to every page of
// the memory it holds, as the application goes on working. Prints the medians per start: the
// wall and processor time of the start itself (until the child runs, is reaped and the call
// returns), and the page faults and time the writes take afterwards, against the same writes
// with no start before them.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench.h"
#include "proc.h"

using namespace hx;

namespace {

long minor_faults() {
  rusage self{};
  ::getrusage(RUSAGE_SELF, &self);
  return self.ru_minflt;
}

double self_cpu() {
  rusage self{};
  ::getrusage(RUSAGE_SELF, &self);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(self.ru_utime) + s(self.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[1]))) : 170;
  const int starts = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<char> held(megabytes << 20);
  std::memset(held.data(), 1, held.size());
  auto touch = [&] {
    for (std::size_t i = 0; i < held.size(); i += page) held[i] = static_cast<char>(held[i] + 1);
  };

  bench::print_load("at the start");
  std::vector<double> wall, cpu, faults, touch_ms, quiet_faults, quiet_touch_ms;
  for (int i = 0; i < starts; ++i) {
    // The writes with no start before them.
    long f0 = minor_faults();
    auto t0 = std::chrono::steady_clock::now();
    touch();
    quiet_touch_ms.push_back(bench::seconds_since(t0) * 1000);
    quiet_faults.push_back(static_cast<double>(minor_faults() - f0));

    double c0 = self_cpu();
    auto t1 = std::chrono::steady_clock::now();
    auto r = proc::capture("/bin/true", {}, {});
    wall.push_back(bench::seconds_since(t1) * 1000);
    cpu.push_back((self_cpu() - c0) * 1000);
    if (!r || r->exit_code != 0) {
      std::fprintf(stderr, "could not run /bin/true\n");
      return 1;
    }
    long f1 = minor_faults();
    auto t2 = std::chrono::steady_clock::now();
    touch();
    touch_ms.push_back(bench::seconds_since(t2) * 1000);
    faults.push_back(static_cast<double>(minor_faults() - f1));
  }
  std::printf("holding %zu MB, %d starts of /bin/true (medians per start)\n", megabytes, starts);
  std::printf("the start: %.3f ms wall, %.3f ms cpu of this process\n", bench::median(wall), bench::median(cpu));
  std::printf("writing the held memory after it: %.0f page faults, %.3f ms (with no start before: %.0f faults, %.3f ms)\n",
              bench::median(faults), bench::median(touch_ms), bench::median(quiet_faults),
              bench::median(quiet_touch_ms));
  bench::print_load("at the end");
  return 0;
}
