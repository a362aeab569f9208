// The desktop executable: start-up failures reported on stderr with a failure status, and what
// the running application hands its web view's processes and leaves on disk.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <gtk/gtk.h>

#include "menu.h"
#include "shell/desktop.h"
#include "support.h"
#include "window.h"

namespace hx {
namespace {

namespace fs = std::filesystem;

TEST(Desktop, StartWithoutADisplayIsAFatalReport) {
  std::string cmd = std::string("env -u DISPLAY -u WAYLAND_DISPLAY '") + HOMILUX_APP + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  int status = pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
  EXPECT_EQ(out, "Homilux could not start: the display cannot be opened (is DISPLAY set?)\n");
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every process under `root` (children, their children...), with its name.
std::map<pid_t, std::string> descendants(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> name;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string id = e.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "status");
    pid_t pid = static_cast<pid_t>(std::atol(id.c_str()));
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("Name:\t")) name[pid] = line.substr(6);
      if (line.starts_with("PPid:\t")) parent[pid] = static_cast<pid_t>(std::atol(line.c_str() + 6));
    }
  }
  std::map<pid_t, std::string> out;
  for (const auto& [pid, up] : parent) {
    for (pid_t p = up; p > 1; p = parent.count(p) ? parent[p] : 0)
      if (p == root) {
        out[pid] = name[pid];
        break;
      }
  }
  return out;
}

// The running application: the web view's processes never see the Gemini key variables (they
// parse pages and media from anywhere), and what an application that was killed mid-render
// left half-written is gone after the start.
TEST(Desktop, TheWebProcessesGetNoKeyAndStaleRendersGo) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  test::IsolatedHome home;
  test::TempDir out("homilux-desktop-out");
  // A render of a process that has ended, noted as the render notes it.
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  fs::path partial = out / fmt::format(".homilux-job_1-{}.part.mp4", static_cast<long>(dead));
  test::write_file(partial, "half a render");
  test::write_file(home.cache() / "renders" / fmt::format("{}-1.note", static_cast<long>(dead)), partial.string());
  // The folder is one renders were written to, as the dead process's render recorded it.
  test::write_file(home.cache() / "renders" / "folders.list", partial.parent_path().lexically_normal().string() + "\n");

  const std::string gemini = "gemini-key-7d41e0", google = "google-key-93b2aa";
  pid_t app = fork();
  if (app == 0) {
    setenv("GEMINI_API_KEY", gemini.c_str(), 1);
    setenv("GOOGLE_API_KEY", google.c_str(), 1);
    execl(HOMILUX_APP, HOMILUX_APP, static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(app, 0);
  std::map<pid_t, std::string> webkit;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool both = false;
  while (std::chrono::steady_clock::now() < deadline) {
    webkit.clear();
    for (const auto& [pid, name] : descendants(app))
      if (name.starts_with("WebKit")) webkit[pid] = name;
    bool web = false, network = false;
    for (const auto& [pid, name] : webkit) {
      web = web || name.starts_with("WebKitWebProces");
      network = network || name.starts_with("WebKitNetwork");
    }
    if ((both = web && network)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::map<pid_t, std::string> environs;
  for (const auto& [pid, name] : webkit) environs[pid] = slurp(fmt::format("/proc/{}/environ", pid));
  // The clean-up runs before the page loads, so by now it has long been done.
  while (fs::exists(partial) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(app, SIGTERM);
  if (waitpid(app, nullptr, WNOHANG) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(app, SIGKILL);
    waitpid(app, nullptr, 0);
  }
  EXPECT_FALSE(fs::exists(partial)) << "the stale partial render is still there";
  EXPECT_EQ(test::notes_left(home.cache()), 0u);
  ASSERT_TRUE(both) << "the web view's processes were not seen";
  for (const auto& [pid, env] : environs) {
    ASSERT_FALSE(env.empty()) << webkit[pid];
    EXPECT_EQ(env.find("GEMINI_API_KEY"), std::string::npos) << webkit[pid];
    EXPECT_EQ(env.find("GOOGLE_API_KEY"), std::string::npos) << webkit[pid];
    EXPECT_EQ(env.find(gemini), std::string::npos) << webkit[pid];
    EXPECT_EQ(env.find(google), std::string::npos) << webkit[pid];
    EXPECT_NE(env.find("HOME=" + home.home().string()), std::string::npos) << webkit[pid];
  }
}

// A web process that ends leaves no dead window: the user is told in a native dialog and the
// editor starts again, its bridge in place.
TEST(Desktop, AnEndedWebProcessIsToldAndTheEditorStartsAgain) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  test::IsolatedHome home;
  auto opened = shell::DesktopWindow::open({.automation = false, .software_rendering = true});
  ASSERT_TRUE(opened) << opened.error();
  auto& window = **opened;
  ASSERT_TRUE(window.run_until([&] { return window.loaded(); }, 60000));
  auto marked = window.run_script("window.__before = 1; return await __HOMILUX__.invoke('set_unsaved_changes', {dirty: true})");
  ASSERT_TRUE(marked) << marked.error();
  ASSERT_TRUE(UNSAVED.load());

  pid_t web = 0;
  for (const auto& [pid, name] : descendants(getpid()))
    if (name.starts_with("WebKitWebProces")) web = pid;
  ASSERT_GT(web, 0);
  ASSERT_EQ(kill(web, SIGKILL), 0);

  auto notice = [] {
    GtkMessageDialog* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next)
      if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_MESSAGE_DIALOG(w->data);
    g_list_free(all);
    return found;
  };
  ASSERT_TRUE(window.run_until([&] { return notice() != nullptr; }, 60000));
  gchar* text = nullptr;
  g_object_get(notice(), "text", &text, nullptr);
  EXPECT_STREQ(text, "The editor stopped unexpectedly and will reload. Work saved in a project file is safe.");
  g_free(text);
  // The work went with the process: nothing is left to ask about on closing.
  EXPECT_FALSE(UNSAVED.load());
  gtk_dialog_response(GTK_DIALOG(notice()), GTK_RESPONSE_OK);
  ASSERT_TRUE(window.run_until([&] { return window.loaded() && !notice(); }, 60000));
  auto again = window.run_script("return [typeof window.__before, typeof __HOMILUX__.invoke]");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, R"(["undefined","function"])");
}

}  // namespace
}  // namespace hx
