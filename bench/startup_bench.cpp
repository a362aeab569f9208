// Start-up of the app's window against bare WebKitGTK windows.
//
//   startup_bench [runs] [mode...]   (default 5 runs of app and bare; needs a display, e.g. Xvfb)
//
// Modes:
//   app    the app's window, to the page's load-finished
//   bare   a plain WebKitGTK window loading the same page files, to load-finished
//   ready  the app's window, to the editor ready (its last start-up step done)
//   blank  a plain WebKitGTK window loading a blank page, to load-finished
//
// Each run starts a fresh process (this program again, in child mode) and times it from
// fork to the mode's end point, takes the CPU time (user and system) that process and every
// process below it (the WebKit web and network processes) have used by then, and sums their
// memory. Prints the median of each, interleaved runs, and the ratios of the app's modes to
// the blank window and to the bare window with the same page files, in wall and CPU time,
// for the modes that ran, each with the median of the runs' own ratios (run i of one mode
// against run i of the other, taken back to back).
//
// The ready mode also says where the time goes: native timestamps (the child's main, the
// window built and its page asked for) and the page's own (navigation and resource timing,
// and the marks the editor leaves after each start-up step), as medians in ms from the fork.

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

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bench.h"
#include "shell/desktop.h"
#include "util/json.h"

namespace fs = std::filesystem;
using hx::bench::median;

namespace {

// kB of "VmRSS" / "Pss" for one process.
long field_kb(const fs::path& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  return 0;
}

// Every process's parent.
std::map<pid_t, pid_t> process_parents() {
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
  return parent;
}

// The process and all its descendants.
std::vector<pid_t> process_tree(pid_t root) {
  auto parent = process_parents();
  std::vector<pid_t> out;
  for (auto [pid, _] : parent) {
    for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0) {
      if (p != root) continue;
      out.push_back(pid);
      break;
    }
  }
  return out;
}

// The process and all its descendants: {rss, pss} in kB.
std::pair<long, long> tree_memory(pid_t root) {
  long rss = 0, pss = 0;
  for (pid_t pid : process_tree(root)) {
    fs::path dir = fs::path("/proc") / std::to_string(pid);
    rss += field_kb(dir / "status", "VmRSS:");
    pss += field_kb(dir / "smaps_rollup", "Pss:");
  }
  return {rss, pss};
}

// CPU time (user and system) the process and all its descendants have used so far, in ms.
double tree_cpu_ms(pid_t root) {
  static const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  double ms = 0;
  for (pid_t pid : process_tree(root)) {
    std::ifstream stat(fs::path("/proc") / std::to_string(pid) / "stat");
    std::string s((std::istreambuf_iterator<char>(stat)), {});
    auto close = s.rfind(')');
    if (close == std::string::npos) continue;
    // After the name: state (3) ... utime (14), stime (15).
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::strtod(field.c_str(), nullptr);
      if (i == 15) stime = std::strtod(field.c_str(), nullptr);
    }
    ms += (utime + stime) * tick_ms;
  }
  return ms;
}

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// When the blank window asked for its page (ms since the epoch).
double blank_asked_at = 0;

// A plain WebKitGTK window loading a blank page, as small as a web view window gets; answers
// once the page has loaded, leaving the window open.
hx::Status open_blank_window(int timeout_ms) {
  if (!gtk_init_check(nullptr, nullptr)) return hx::fail("the display cannot be opened");
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, nullptr));
  g_object_unref(settings);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_container_add(GTK_CONTAINER(window), view);
  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                   }),
                   &loaded);
  gtk_widget_show_all(window);
  blank_asked_at = epoch_ms();
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>blank</title>", "about:blank");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!loaded && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_signal_handlers_disconnect_by_data(view, &loaded);
  return loaded ? hx::ok() : hx::fail("the blank page did not load in time");
}

// Runs the loop until the editor has run its last start-up step and answers when that was, in
// ms since the epoch. The editor starts on DOMContentLoaded, so the end of that event is when
// its last step was done; asking only after the page has loaded leaves the page's own start-up
// undisturbed. Zero when the editor did not get ready in time.
double run_until_editor_ready(hx::shell::DesktopWindow& window, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  if (!window.run_until([&] { return window.loaded(); }, timeout_ms)) return 0;
  while (std::chrono::steady_clock::now() < deadline) {
    auto ready = window.run_script(
        "if (document.documentElement.dataset.editorReady !== 'true') return 0;"
        "const n = performance.getEntriesByType('navigation')[0];"
        "return performance.timeOrigin + (n ? n.domContentLoadedEventEnd : performance.now());",
        2000);
    if (ready) {
      double at = std::strtod(ready->c_str(), nullptr);
      if (at > 0) return at;
    }
    window.run_until([] { return false; }, 5);
  }
  return 0;
}

// The page's timing, read once the editor is ready (a JSON text; "{}" when it cannot be read).
std::string page_profile(hx::shell::DesktopWindow& window) {
  auto profile = window.run_script(
      "const n = performance.getEntriesByType('navigation')[0] || {};"
      "const at = (list) => list.map((e) => [e.name.split('/').pop(), e.startTime,"
      "  e.responseEnd === undefined ? e.startTime : e.responseEnd]);"
      "return {origin: performance.timeOrigin, responseEnd: n.responseEnd, domInteractive: n.domInteractive,"
      "  dclStart: n.domContentLoadedEventStart, dclEnd: n.domContentLoadedEventEnd,"
      "  nodes: document.getElementsByTagName('*').length,"
      "  resources: at(performance.getEntriesByType('resource')),"
      "  marks: at(performance.getEntriesByType('mark')), paint: at(performance.getEntriesByType('paint'))};",
      5000);
  return profile ? *profile : "{}";
}

int child(const std::string& mode) {
  const double main_at = epoch_ms();
  double opened_at = 0;
  std::string profile = "{}";
  hx::Status loaded = hx::ok();
  double ready_at = 0;
  std::unique_ptr<hx::shell::DesktopWindow> window;
  if (mode == "app" || mode == "ready") {
    auto w = hx::shell::DesktopWindow::open({.automation = false, .software_rendering = true});
    if (!w) {
      std::fprintf(stderr, "%s\n", w.error().c_str());
      return 1;
    }
    window = std::move(*w);
    opened_at = epoch_ms();
    if (mode == "app" && !window->run_until([&] { return window->loaded(); }, 30000))
      loaded = hx::fail("the page did not load");
    if (mode == "ready" && !(ready_at = run_until_editor_ready(*window, 30000)))
      loaded = hx::fail("the editor did not get ready");
    if (mode == "ready" && loaded) profile = page_profile(*window);
  } else if (mode == "blank") {
    loaded = open_blank_window(30000);
    opened_at = blank_asked_at;
  } else if (mode == "bare") {
    loaded = hx::shell::open_bare_page_window(true, 30000);
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 1;
  }
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
    return 1;
  }
  // The moment of the end point, when it lies before this line (ms since the epoch).
  // One line: "loaded <end point> <main> <window opened> <page profile>" (ms since the epoch;
  // 0 for what this mode has not).
  std::printf("loaded %.3f %.3f %.3f %s\n", ready_at, main_at, opened_at, profile.c_str());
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
  double cpu_ms;  // CPU time of the process tree when the end point was reported
  long rss_kb, pss_kb;
  // Where the time went, ms from the fork: (what, when) in order of the start-up.
  std::vector<std::pair<std::string, double>> phases;
};

// The phases of one run from its child's line (after "loaded").
std::vector<std::pair<std::string, double>> phases_of(const std::string& rest, double start_epoch_ms) {
  std::istringstream in(rest);
  double ready = 0, main_at = 0, opened = 0;
  in >> ready >> main_at >> opened;
  std::string json;
  std::getline(in, json);
  std::vector<std::pair<std::string, double>> out;
  if (main_at > 0) out.emplace_back("native: main() entered", main_at - start_epoch_ms);
  if (opened > 0) out.emplace_back("native: window built, page asked for", opened - start_epoch_ms);
  if (ready > 0) out.emplace_back("end point", ready - start_epoch_ms);
  auto parsed = hx::json::parse(json);
  if (!parsed || !parsed->is_object() || !parsed->contains("origin")) return out;
  const auto& p = *parsed;
  double origin = p["origin"].get<double>() - start_epoch_ms;
  auto at = [&](const char* key) { return p.contains(key) && p[key].is_number() ? origin + p[key].get<double>() : 0.0; };
  out.emplace_back("page: navigation starts (web process up)", origin);
  out.emplace_back("page: index.html received", at("responseEnd"));
  for (const auto& r : p["resources"]) out.emplace_back("page: " + r[0].get<std::string>() + " received", origin + r[2].get<double>());
  out.emplace_back("page: markup parsed, scripts run", at("domInteractive"));
  out.emplace_back("page: DOMContentLoaded, start-up steps begin", at("dclStart"));
  for (const auto& m : p["marks"]) out.emplace_back("page: " + m[0].get<std::string>(), origin + m[1].get<double>());
  out.emplace_back("page: start-up steps done (editor ready)", at("dclEnd"));
  for (const auto& m : p["paint"]) out.emplace_back("page: " + m[0].get<std::string>(), origin + m[1].get<double>());
  if (p.contains("nodes")) out.emplace_back("page: elements in the document (count, not ms)", p["nodes"].get<double>());
  return out;
}

Sample run_once(const char* self, const std::string& mode) {
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) std::exit(1);
  auto start = std::chrono::steady_clock::now();
  double start_epoch_ms =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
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
  // The first byte marks the end point of the modes that have no time of their own; the rest
  // of the line follows.
  std::string line;
  char c = 0;
  ssize_t n = read(from_child[0], &c, 1);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (n == 1) line.push_back(c);
  while (n == 1 && c != '\n') {
    n = read(from_child[0], &c, 1);
    if (n == 1 && c != '\n') line.push_back(c);
  }
  if (!line.starts_with("loaded")) {
    std::fprintf(stderr, "startup_bench: the %s run failed\n", mode.c_str());
    std::exit(1);
  }
  const double cpu_ms = tree_cpu_ms(pid);
  if (double at = std::strtod(line.c_str() + 6, nullptr); at > 0) ms = at - start_epoch_ms;
  auto phases = phases_of(line.substr(6), start_epoch_ms);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  auto [rss, pss] = tree_memory(pid);
  (void)!write(to_child[1], "\n", 1);
  close(to_child[1]);
  close(from_child[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {ms, cpu_ms, rss, pss, std::move(phases)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child") return child(argv[2]);
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<std::string> modes;
  for (int i = 2; i < argc; ++i) modes.push_back(argv[i]);
  if (modes.empty()) modes = {"app", "bare"};
  for (const auto& mode : modes) {
    if (mode != "app" && mode != "bare" && mode != "ready" && mode != "blank") {
      std::fprintf(stderr, "startup_bench: unknown mode %s (app, bare, ready, blank)\n", mode.c_str());
      return 2;
    }
  }
  std::map<std::string, std::vector<Sample>> samples;
  for (int i = 0; i < runs; ++i)
    for (const auto& mode : modes) samples[mode].push_back(run_once("/proc/self/exe", mode));
  std::map<std::string, std::array<double, 4>> medians;
  for (const auto& mode : modes) {
    std::vector<double> ms, cpu, rss, pss;
    for (const auto& s : samples[mode]) {
      ms.push_back(s.ms);
      cpu.push_back(s.cpu_ms);
      rss.push_back(s.rss_kb / 1024.0);
      pss.push_back(s.pss_kb / 1024.0);
    }
    const char* end = mode == "ready" ? "editor ready" : "page loaded";
    std::printf("%-5s start to %-12s %7.1f ms  CPU %7.1f ms   memory RSS %6.1f MiB  PSS %6.1f MiB  (median of %d)\n",
                mode.c_str(), end, median(ms), median(cpu), median(rss), median(pss), runs);
    medians[mode] = {median(ms), median(cpu), median(rss), median(pss)};
  }
  for (auto [a, b] : {std::pair{"app", "bare"}, std::pair{"ready", "blank"}, std::pair{"ready", "bare"},
                      std::pair{"app", "blank"}, std::pair{"bare", "blank"}}) {
    if (!medians.count(a) || !medians.count(b)) continue;
    auto x = medians[a], y = medians[b];
    std::vector<double> own, own_cpu;
    for (std::size_t i = 0; i < samples[a].size() && i < samples[b].size(); ++i) {
      own.push_back(samples[a][i].ms / samples[b][i].ms);
      if (samples[b][i].cpu_ms > 0) own_cpu.push_back(samples[a][i].cpu_ms / samples[b][i].cpu_ms);
    }
    std::printf("ratio %s/%s: time %.2f (median of the runs' own ratios %.2f)  CPU %.2f (runs' own %.2f)  RSS %.2f  PSS %.2f\n",
                a, b, x[0] / y[0], median(own), y[1] > 0 ? x[1] / y[1] : 0.0, own_cpu.empty() ? 0.0 : median(own_cpu),
                x[2] / y[2], x[3] / y[3]);
  }
  // Where the ready mode's time goes: each phase's median over the runs, in ms from the fork.
  for (const std::string which : {"blank", "ready"}) {
    if (!samples.count(which) || samples[which].empty()) continue;
    std::printf("where the time goes (%s, median ms from the fork):\n", which.c_str());
    std::map<std::string, std::vector<double>> by_name;
    for (const auto& s : samples[which])
      for (const auto& [what, at] : s.phases) by_name[what].push_back(at);
    std::vector<std::pair<double, std::string>> order;
    for (const auto& [what, at] : by_name) order.emplace_back(median(at), what);
    std::sort(order.begin(), order.end());
    for (const auto& [at, what] : order) std::printf("  %8.1f  %s\n", at, what.c_str());
  }
  return 0;
}
