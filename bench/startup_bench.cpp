// Start-up of the app against bare WebKitGTK windows.
//
//   startup_bench [runs] [mode...]   (default 5 runs of app and bare; needs a display, e.g. Xvfb)
//
// Modes:
//   app    the application as main() starts it, to its page's load-finished
//   bare   a plain WebKitGTK window loading the same page files, to load-finished
//   ready  the application as main() starts it, to the editor ready (its last start-up step done)
//   blank  a plain WebKitGTK window loading a blank page, to load-finished
//
// Every window keeps WebKit's default settings, as the application's does. Each run starts a
// fresh process (this program again, in child mode) and times it from fork to the mode's end
// point, takes the CPU time (user and system) that process and every process below it (the
// WebKit web and network processes) have used by then, and sums their memory. Prints the
// median of each, interleaved runs, and the ratios of the app's modes to the blank window and
// to the bare window with the same page files, in wall and CPU time, for the modes that ran,
// each with the median of the runs' own ratios (run i of one mode against run i of the other,
// taken back to back) and those ratios one by one.
//
// Then where each mode's time goes: native timestamps (the child's main, its window shown (the
// app asks for its page just before, the bare windows just after), the load started and
// finished, seen through emission hooks on GTK's and WebKit's own signals) and the page's own
// (navigation timing, the marks the editor leaves after each start-up step, the paints), as
// medians in ms from the fork.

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
#include <functional>
#include <memory>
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

// What the child sees of its window, from emission hooks on GTK's and WebKit's own signals, so
// the app is timed as it runs for a user, with nothing of the benchmark inside it. Main thread.
struct Seen {
  std::string mode;
  double main_at = 0;
  double shown_at = 0;    // the first top-level window shown
  double started_at = 0;  // the page's load began (the web process has the navigation)
  double loaded_at = 0;   // the page's load finished
  double ready_at = 0;    // the editor's last start-up step done (ready mode)
  WebKitWebView* view = nullptr;
  bool asking = false;    // a script is on its way to the page
  bool reported = false;
  std::string profile = "{}";
  std::function<void()> quit;
};
Seen seen;

gboolean on_window_shown(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  if (!seen.shown_at && GTK_IS_WINDOW(g_value_get_object(&values[0]))) seen.shown_at = epoch_ms();
  return TRUE;
}

gboolean on_load_changed(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&values[0]));
  auto event = static_cast<WebKitLoadEvent>(g_value_get_enum(&values[1]));
  if (!seen.view) seen.view = view;
  if (view != seen.view) return TRUE;
  if (event == WEBKIT_LOAD_STARTED && !seen.started_at) seen.started_at = epoch_ms();
  if (event == WEBKIT_LOAD_FINISHED && !seen.loaded_at) seen.loaded_at = epoch_ms();
  return TRUE;
}

void watch_windows() {
  g_type_class_unref(g_type_class_ref(GTK_TYPE_WINDOW));
  g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));
  g_signal_add_emission_hook(g_signal_lookup("show", GTK_TYPE_WIDGET), 0, on_window_shown, nullptr, nullptr);
  g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0, on_load_changed, nullptr,
                             nullptr);
}

// Runs `body` as the body of an async function in the page; `done` gets its value as JSON text
// ("" when the script failed).
void ask_page(const char* body, std::function<void(std::string)> done) {
  seen.asking = true;
  std::string function = fmt::format("return JSON.stringify(await (async () => {{ {} }})());", body);
  auto* callback = new std::function<void(std::string)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      seen.view, function.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::string)>> done(static_cast<std::function<void(std::string)>*>(data));
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        std::string text;
        if (v && jsc_value_is_string(v)) {
          char* s = jsc_value_to_string(v);
          text = s;
          g_free(s);
        }
        if (v) g_object_unref(v);
        seen.asking = false;
        (*done)(text);
      },
      callback);
}

// The page's timing (navigation and resource timing, the editor's start-up marks, the paints).
constexpr const char* kProfileScript =
    "const n = performance.getEntriesByType('navigation')[0] || {};"
    "const at = (list) => list.map((e) => [e.name.split('/').pop(), e.startTime,"
    "  e.responseEnd === undefined ? e.startTime : e.responseEnd]);"
    "return {origin: performance.timeOrigin, responseEnd: n.responseEnd, domInteractive: n.domInteractive,"
    "  dclStart: n.domContentLoadedEventStart, dclEnd: n.domContentLoadedEventEnd, loadEnd: n.loadEventEnd,"
    "  nodes: document.getElementsByTagName('*').length,"
    "  resources: at(performance.getEntriesByType('resource')),"
    "  marks: at(performance.getEntriesByType('mark')), paint: at(performance.getEntriesByType('paint'))};";

// The editor starts on DOMContentLoaded, so the end of that event is when its last step was
// done; asking only after the page has loaded leaves the page's own start-up undisturbed.
constexpr const char* kReadyScript =
    "if (document.documentElement.dataset.editorReady !== 'true') return 0;"
    "const n = performance.getEntriesByType('navigation')[0];"
    "return performance.timeOrigin + (n ? n.domContentLoadedEventEnd : performance.now());";

// One line: "loaded <end point> <main> <shown> <load started> <load finished> <page profile>"
// (ms since the epoch; 0 for what this run has not). Then the loop runs on for a while, so
// the parent counts the processes as they settle, until the parent has measured.
void report() {
  seen.reported = true;
  const double end = seen.mode == "ready" ? seen.ready_at : seen.loaded_at;
  std::printf("loaded %.3f %.3f %.3f %.3f %.3f %s\n", end, seen.main_at, seen.shown_at, seen.started_at,
              seen.loaded_at, seen.profile.c_str());
  std::fflush(stdout);
  g_timeout_add(1500, [](gpointer) -> gboolean {
    std::string done;
    std::getline(std::cin, done);  // the parent has measured
    seen.quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

// Polled from the main loop: the page loaded, the editor ready, its profile read, reported.
gboolean poll(gpointer) {
  if (seen.reported) return G_SOURCE_REMOVE;
  if (!seen.loaded_at || seen.asking) return G_SOURCE_CONTINUE;
  if (seen.mode == "ready" && !seen.ready_at) {
    ask_page(kReadyScript, [](std::string v) { seen.ready_at = std::strtod(v.c_str(), nullptr); });
    return G_SOURCE_CONTINUE;
  }
  ask_page(kProfileScript, [](std::string v) {
    if (!v.empty()) seen.profile = v;
    report();
  });
  return G_SOURCE_CONTINUE;
}

// A plain WebKitGTK window loading a blank page, with WebKit's defaults, as small as a web view
// window gets; left open.
void open_blank_window() {
  GtkWidget* view = webkit_web_view_new();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>blank</title>", "about:blank");
}

int child(const std::string& mode) {
  seen.mode = mode;
  seen.main_at = epoch_ms();
  watch_windows();
  constexpr int kTimeoutMs = 60000;
  g_timeout_add(5, poll, nullptr);
  g_timeout_add(kTimeoutMs, [](gpointer) -> gboolean {
    std::fprintf(stderr, "the %s window did not get %s in time\n", seen.mode.c_str(),
                 seen.mode == "ready" ? "ready" : "loaded");
    std::exit(1);
  }, nullptr);
  if (mode == "app" || mode == "ready") {
    // The application exactly as main() starts it.
    seen.quit = [] { g_application_quit(g_application_get_default()); };
    char name[] = "homilux";
    char* argv[] = {name, nullptr};
    return hx::shell::run_desktop(1, argv);
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "the display cannot be opened\n");
    return 1;
  }
  if (mode == "blank") {
    open_blank_window();
  } else if (mode == "bare") {
    if (auto loaded = hx::shell::open_bare_page_window(false, kTimeoutMs); !loaded) {
      std::fprintf(stderr, "%s\n", loaded.error().c_str());
      return 1;
    }
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  seen.quit = [loop] { g_main_loop_quit(loop); };
  g_main_loop_run(loop);
  return 0;
}

struct Sample {
  double ms;
  double cpu_ms;  // CPU time of the process tree when the end point was reported
  long rss_kb, pss_kb;
  // Where the time went, ms from the fork: (what, when) in order of the start-up.
  std::vector<std::pair<std::string, double>> phases;

  // When the page was first painted with content, ms from the fork (0: not seen).
  double first_paint() const {
    for (const auto& [what, at] : phases)
      if (what == kFirstPaint) return at;
    return 0;
  }
  static constexpr const char* kFirstPaint = "page: first-contentful-paint";
};

// The phases of one run from its child's line (after "loaded").
std::vector<std::pair<std::string, double>> phases_of(const std::string& rest, double start_epoch_ms) {
  std::istringstream in(rest);
  double end = 0, main_at = 0, shown = 0, started = 0, loaded = 0;
  in >> end >> main_at >> shown >> started >> loaded;
  std::string json;
  std::getline(in, json);
  std::vector<std::pair<std::string, double>> out;
  auto add = [&](const char* what, double epoch) {
    if (epoch > 0) out.emplace_back(what, epoch - start_epoch_ms);
  };
  add("native: main() entered", main_at);
  add("native: window shown", shown);
  add("native: load started (the web process has the page)", started);
  add("native: load finished", loaded);
  add("end point", end);
  auto parsed = hx::json::parse(json);
  if (!parsed || !parsed->is_object() || !parsed->contains("origin")) return out;
  const auto& p = *parsed;
  double origin = p["origin"].get<double>() - start_epoch_ms;
  auto at = [&](const char* key) {
    double v = p.contains(key) && p[key].is_number() ? p[key].get<double>() : 0.0;
    return v > 0 ? origin + v : 0.0;
  };
  auto add_page = [&](const std::string& what, double ms) {
    if (ms > 0) out.emplace_back("page: " + what, ms);
  };
  add_page("navigation starts (web process up)", origin);
  add_page("document received", at("responseEnd"));
  for (const auto& r : p["resources"]) add_page(r[0].get<std::string>() + " received", origin + r[2].get<double>());
  add_page("markup parsed, scripts run", at("domInteractive"));
  add_page("DOMContentLoaded, start-up steps begin", at("dclStart"));
  for (const auto& m : p["marks"]) add_page(m[0].get<std::string>(), origin + m[1].get<double>());
  add_page("DOMContentLoaded done (the editor: ready)", at("dclEnd"));
  add_page("load event done", at("loadEnd"));
  for (const auto& m : p["paint"]) add_page(m[0].get<std::string>(), origin + m[1].get<double>());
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
    std::printf("  each run's ratio, time:");
    for (double r : own) std::printf(" %.2f", r);
    std::printf("   CPU:");
    for (double r : own_cpu) std::printf(" %.2f", r);
    std::printf("\n");
    // What the user sees: the app's first paint with content against the other's end point.
    std::vector<double> painted;
    for (std::size_t i = 0; i < samples[a].size() && i < samples[b].size(); ++i)
      if (double at = samples[a][i].first_paint(); at > 0) painted.push_back(at / samples[b][i].ms);
    if (!painted.empty())
      std::printf("  %s's first contentful paint / %s: median of the runs' own ratios %.2f\n", a, b, median(painted));
  }
  // Where each mode's time goes: each phase's median over the runs, in ms from the fork.
  for (const auto& which : modes) {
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
