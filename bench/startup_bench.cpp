// Start-up of the app's window against a bare WebKitGTK window loading the same page files.
//
//   startup_bench [runs]   (default 5; needs a display, e.g. under Xvfb)
//
// Each run starts a fresh process (this program again, in child mode) and times it from
// fork to the page's load-finished, then sums the memory of that process and every process
// below it (the WebKit web and network processes). Prints the median of each, interleaved
// runs, and the ratio app / bare.

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/desktop.h"

namespace fs = std::filesystem;

namespace {

// kB of "VmRSS" / "Pss" for one process.
long field_kb(const fs::path& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  return 0;
}

// The process and all its descendants: {rss, pss} in kB.
std::pair<long, long> tree_memory(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& e : fs::directory_iterator("/proc")) {
    pid_t pid = std::atoi(e.path().filename().c_str());
    if (pid <= 0) continue;
    std::ifstream stat(e.path() / "stat");
    std::string s((std::istreambuf_iterator<char>(stat)), {});
    auto close = s.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(s.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    parent[pid] = ppid;
  }
  long rss = 0, pss = 0;
  for (auto [pid, _] : parent) {
    for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0) {
      if (p != root) continue;
      fs::path dir = fs::path("/proc") / std::to_string(pid);
      rss += field_kb(dir / "status", "VmRSS:");
      pss += field_kb(dir / "smaps_rollup", "Pss:");
      break;
    }
  }
  return {rss, pss};
}

int child(const std::string& mode) {
  hx::Status loaded = hx::ok();
  std::unique_ptr<hx::shell::DesktopWindow> window;
  if (mode == "app") {
    auto w = hx::shell::DesktopWindow::open({.automation = false, .software_rendering = true});
    if (!w) {
      std::fprintf(stderr, "%s\n", w.error().c_str());
      return 1;
    }
    window = std::move(*w);
    if (!window->run_until([&] { return window->loaded(); }, 30000)) loaded = hx::fail("the page did not load");
  } else {
    loaded = hx::shell::open_bare_page_window(true, 30000);
  }
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
    return 1;
  }
  std::printf("loaded\n");
  std::fflush(stdout);
  // Let the child processes settle before the parent counts them; keep the loop running.
  if (window) window->run_until([] { return false; }, 1500);
  else std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::string done;
  std::getline(std::cin, done);  // the parent has measured
  return 0;
}

struct Sample {
  double ms;
  long rss_kb, pss_kb;
};

Sample run_once(const char* self, const std::string& mode) {
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) std::exit(1);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    close(to_child[1]);
    close(from_child[0]);
    execl(self, self, "--child", mode.c_str(), nullptr);
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  char buf[64] = {};
  ssize_t n = read(from_child[0], buf, sizeof buf - 1);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (n <= 0 || std::strncmp(buf, "loaded", 6) != 0) {
    std::fprintf(stderr, "startup_bench: the %s run failed\n", mode.c_str());
    std::exit(1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  auto [rss, pss] = tree_memory(pid);
  (void)!write(to_child[1], "\n", 1);
  close(to_child[1]);
  close(from_child[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {ms, rss, pss};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child") return child(argv[2]);
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::map<std::string, std::vector<Sample>> samples;
  for (int i = 0; i < runs; ++i)
    for (const char* mode : {"app", "bare"}) samples[mode].push_back(run_once("/proc/self/exe", mode));
  auto report = [&](const std::string& mode) {
    std::vector<double> ms, rss, pss;
    for (const auto& s : samples[mode]) {
      ms.push_back(s.ms);
      rss.push_back(s.rss_kb / 1024.0);
      pss.push_back(s.pss_kb / 1024.0);
    }
    std::printf("%-5s start to page loaded %7.1f ms   memory RSS %6.1f MiB  PSS %6.1f MiB  (median of %d)\n",
                mode.c_str(), median(ms), median(rss), median(pss), runs);
    return std::array<double, 3>{median(ms), median(rss), median(pss)};
  };
  auto app = report("app");
  auto bare = report("bare");
  std::printf("ratio app/bare: time %.2f  RSS %.2f  PSS %.2f\n", app[0] / bare[0], app[1] / bare[1],
              app[2] / bare[2]);
  return 0;
}
