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
#include "shell/menu_bar.h"
#include "util/json.h"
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

// ---- the window as a person uses it: the pointer and keys of the virtual display ----

bool have_xdotool() { return std::system("command -v xdotool >/dev/null") == 0; }

// Runs xdotool without waiting for it: the window's loop must keep running meanwhile.
void xdotool(const std::vector<std::string>& args) {
  std::vector<gchar*> argv{const_cast<gchar*>("xdotool")};
  for (const auto& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
  argv.push_back(nullptr);
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error))
      << (error ? error->message : "");
}

// The editor's window, opened and loaded, for one test.
struct Editor {
  test::IsolatedHome home;
  std::unique_ptr<shell::DesktopWindow> window;
  GtkWindow* main = nullptr;
  WebKitWebView* view = nullptr;

  void open() {
    auto opened = shell::DesktopWindow::open({.automation = false, .software_rendering = true});
    ASSERT_TRUE(opened) << opened.error();
    window = std::move(*opened);
    main = test::main_window();
    ASSERT_TRUE(main);
    view = test::find_view(GTK_WIDGET(main));
    ASSERT_TRUE(view);
    ASSERT_TRUE(window->run_until([&] { return window->loaded(); }, 60000));
    ASSERT_TRUE(window->run_until(
        [&] { return js("return document.documentElement.dataset.editorReady") == "\"true\""; }, 60000));
  }
  std::string js(std::string_view body) {
    auto r = window->run_script(body, 60000);
    EXPECT_TRUE(r) << r.error() << "\nin: " << body;
    return r ? *r : std::string();
  }
  // The middle of the element that `selector` finds, on the screen.
  std::pair<int, int> screen_point(const std::string& selector) {
    auto r = Json::parse(js("const r = document.querySelector(" + json::dump(Json(selector)) +
                            ").getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + "
                            "r.height / 2)]"));
    gint x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &x, &y);
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(view), &a);
    if (!gtk_widget_get_has_window(GTK_WIDGET(view))) x += a.x, y += a.y;
    return {x + r[0].get<int>(), y + r[1].get<int>()};
  }
};

// The labels of the context menu on the screen (mnemonics taken out), or none when none is shown.
std::optional<std::vector<std::string>> context_menu_shown() {
  std::optional<std::vector<std::string>> labels;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w; w = w->next) {
    GtkWidget* child = GTK_IS_BIN(w->data) ? gtk_bin_get_child(GTK_BIN(w->data)) : nullptr;
    if (!child || !GTK_IS_MENU(child) || !gtk_widget_get_visible(child)) continue;
    labels.emplace();
    GList* items = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* i = items; i; i = i->next) {
      if (!gtk_widget_get_visible(GTK_WIDGET(i->data)) || GTK_IS_SEPARATOR_MENU_ITEM(i->data)) continue;
      const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(i->data));
      std::string label = text ? text : "";
      label.erase(std::remove(label.begin(), label.end(), '_'), label.end());
      labels->push_back(label);
    }
    g_list_free(items);
  }
  g_list_free(all);
  return labels;
}

void close_context_menus() {
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w; w = w->next) {
    GtkWidget* child = GTK_IS_BIN(w->data) ? gtk_bin_get_child(GTK_BIN(w->data)) : nullptr;
    if (child && GTK_IS_MENU(child) && gtk_widget_get_visible(child)) gtk_menu_shell_deactivate(GTK_MENU_SHELL(child));
  }
  g_list_free(all);
}

// A right click shows no browser menu: nothing on the page, on a link or on the stage's video
// (whose menu would copy the asset server's address with its token); in a text field only the
// editing items.
TEST(DesktopWindow, ContextMenusOnlyWhereTextIsEdited) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  if (!have_xdotool()) GTEST_SKIP() << "no xdotool";
  Editor editor;
  editor.open();
  if (HasFatalFailure()) return;
  test::TempDir dir("homilux-context-menu");
  auto video = dir / "stage.mp4";
  std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=25:duration=2 -c:v libx264 "
                     "-pix_fmt yuv420p '" + video.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  editor.js("document.getElementById('localPathInput').value = " + json::dump(Json(video.string())) +
            "; document.getElementById('btnLoadPath').click(); return 0");
  ASSERT_TRUE(editor.window->run_until(
      [&] { return editor.js("const v = document.getElementById('mainVideo'); return v.readyState >= 1") == "true"; },
      60000));
  editor.js("const a = document.createElement('a'); a.id = 'probeLink'; a.href = 'index.html'; a.textContent = 'Open';"
            "a.style.cssText = 'position:fixed;left:40%;top:45%;padding:24px;z-index:99999;background:white';"
            "document.body.appendChild(a); return 0");

  // Every menu the web view offers passes this signal first.
  static int offered = 0;
  offered = 0;
  gulong hook = g_signal_add_emission_hook(
      g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW), 0,
      +[](GSignalInvocationHint*, guint, const GValue*, gpointer) -> gboolean {
        ++offered;
        return TRUE;
      },
      nullptr, nullptr);
  struct Case {
    std::string where, selector;
    std::optional<std::vector<std::string>> menu;
  } cases[] = {
      {"the header", ".brand", std::nullopt},
      {"a link", "#probeLink", std::nullopt},
      {"the stage", "#mainVideo", std::nullopt},
      {"a text field", "#projectTitleInput", std::vector<std::string>{"Cut", "Copy", "Paste", "Select All"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    auto [x, y] = editor.screen_point(c.selector);
    int before = offered;
    xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "3"});
    // The menu is put up (or not) within the signal's emission, before the loop looks again.
    ASSERT_TRUE(editor.window->run_until([&] { return offered > before; }, 60000)) << "no menu was asked for";
    auto shown = context_menu_shown();
    EXPECT_EQ(shown, c.menu);
    close_context_menus();
    ASSERT_TRUE(editor.window->run_until([] { return !context_menu_shown(); }, 60000));
  }
  g_signal_remove_emission_hook(g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW), hook);
}

// The message dialogs on the screen, newest last.
std::vector<GtkMessageDialog*> message_dialogs() {
  std::vector<GtkMessageDialog*> found;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w; w = w->next)
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      found.push_back(GTK_MESSAGE_DIALOG(w->data));
  g_list_free(all);
  return found;
}

std::string text_of(GtkMessageDialog* dialog, const char* property = "text") {
  gchar* text = nullptr;
  g_object_get(dialog, property, &text, nullptr);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

std::vector<std::string> buttons_of(GtkMessageDialog* dialog) {
  std::vector<std::string> out;
  GList* buttons = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(GTK_DIALOG(dialog))));
  for (GList* b = buttons; b; b = b->next) {
    const char* text = GTK_IS_BUTTON(b->data) ? gtk_button_get_label(GTK_BUTTON(b->data)) : nullptr;
    std::string label = text ? text : "";
    label.erase(std::remove(label.begin(), label.end(), '_'), label.end());
    out.push_back(label);
  }
  g_list_free(buttons);
  return out;
}

}  // namespace
}  // namespace hx

// From <gdk/gdkx.h>, whose Xlib macros (Status, None) would break the names used here.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace hx {
namespace {

// Presses keys on a dialog, as a person would, once the display has put it on the screen.
void press_on(Editor& editor, GtkWidget* dialog, const std::string& keys) {
  ASSERT_TRUE(editor.window->run_until(
      [&] {
        GdkWindow* w = gtk_widget_get_window(dialog);
        return w && !(gdk_window_get_state(w) & GDK_WINDOW_STATE_WITHDRAWN);
      },
      60000));
  auto xid = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(dialog)));
  xdotool({"windowfocus", "--sync", xid, "key", "--clearmodifiers", keys});
}

// Runs `code` in the page once the script that sets it up has answered: a dialog it opens holds
// the page until it is answered. It runs on a native event, as the page's own dialogs do.
void ask(Editor& editor, const std::string& code) {
  static int asked = 0;
  const std::string id = "probeAsk" + std::to_string(++asked);
  editor.js("window.__answer = 'waiting'; await __HOMILUX__.listen('menu-action', (id) => {"
            " if (id === '" + id + "') setTimeout(() => { " + code + "; }, 0); }); return 0");
  editor.window->app().emit("menu-action", Json(id));
}

// The page's alerts and questions are the application's own dialogs: titled with its name, in
// front of its window, answered by keyboard into the page.
TEST(DesktopWindow, ThePagesAlertsAndQuestionsAreTheApplicationsOwn) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  if (!have_xdotool()) GTEST_SKIP() << "no xdotool";
  Editor editor;
  editor.open();
  if (HasFatalFailure()) return;
  struct Case {
    std::string call, message;
    std::vector<std::string> buttons;
    std::string key, answer;
  } cases[] = {
      {"alert", "Could not save the project: disk full", {"OK"}, "Return", "undefined"},
      {"confirm", "Reset every setting to its default?", {"Cancel", "OK"}, "Return", "true"},
      {"confirm", "Reset every setting to its default?", {"Cancel", "OK"}, "Escape", "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call + " " + c.key);
    ask(editor, "window.__answer = String(" + c.call + "(" + json::dump(Json(c.message)) + "))");
    ASSERT_TRUE(editor.window->run_until([] { return !message_dialogs().empty(); }, 60000)) << "no dialog was shown";
    auto shown = message_dialogs();
    ASSERT_EQ(shown.size(), 1u);
    GtkWindow* dialog = GTK_WINDOW(shown[0]);
    EXPECT_STREQ(gtk_window_get_title(dialog), "Homilux");
    EXPECT_EQ(gtk_window_get_transient_for(dialog), editor.main);
    EXPECT_TRUE(gtk_window_get_modal(dialog));
    EXPECT_EQ(text_of(shown[0]), c.message);
    EXPECT_EQ(buttons_of(shown[0]), c.buttons);
    press_on(editor, GTK_WIDGET(dialog), c.key);
    std::string answer;
    EXPECT_TRUE(editor.window->run_until(
        [&] { return (answer = editor.js("return window.__answer")) == "\"" + c.answer + "\""; }, 60000))
        << answer;
    EXPECT_TRUE(message_dialogs().empty());
  }
}

pid_t web_process() {
  pid_t web = 0;
  for (const auto& [pid, name] : descendants(getpid()))
    if (name.starts_with("WebKitWebProces")) web = pid;
  return web;
}

// A web process that keeps ending is told once at a time, and the third end within a minute
// stops the restarts: the notice says so and offers to quit, so a page that cannot run never loops.
TEST(DesktopWindow, AWebProcessThatKeepsEndingIsToldOnceAndNotStartedAgain) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  if (!have_xdotool()) GTEST_SKIP() << "no xdotool";
  Editor editor;
  editor.open();
  if (HasFatalFailure()) return;
  const std::string stopped = "The editor stopped unexpectedly and will reload. Work saved in a project file is safe.";
  for (int end = 1; end <= 2; ++end) {
    SCOPED_TRACE(end);
    editor.js("window.__before = 1; return 0");
    pid_t web = web_process();
    ASSERT_GT(web, 0);
    ASSERT_EQ(kill(web, SIGKILL), 0);
    // Started again: the page is a fresh one (a script fails while the end is being found out).
    ASSERT_TRUE(editor.window->run_until(
        [&] {
          auto r = editor.window->run_script("return typeof window.__before", 60000);
          return editor.window->loaded() && r && *r == "\"undefined\"";
        },
        60000));
    auto shown = message_dialogs();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(text_of(shown[0]), stopped);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(shown[0])), "Homilux");
  }
  pid_t web = web_process();
  ASSERT_GT(web, 0);
  ASSERT_EQ(kill(web, SIGKILL), 0);
  const std::string stopping = "The editor keeps stopping; Homilux will not start it again. Work saved in a project "
                               "file is safe.";
  ASSERT_TRUE(editor.window->run_until(
      [&] { auto shown = message_dialogs(); return shown.size() == 1 && text_of(shown[0]) == stopping; }, 60000));
  // Not started again: nothing is loading, and the page is not there.
  EXPECT_FALSE(webkit_web_view_is_loading(editor.view));
  EXPECT_FALSE(editor.window->loaded());
  auto shown = message_dialogs();
  EXPECT_EQ(buttons_of(shown[0]), std::vector<std::string>{"Quit"});
  EXPECT_FALSE(UNSAVED.load());
  GtkWindow* main = editor.main;
  g_object_add_weak_pointer(G_OBJECT(main), reinterpret_cast<gpointer*>(&main));
  press_on(editor, GTK_WIDGET(shown[0]), "Return");
  EXPECT_TRUE(editor.window->run_until([&] { return main == nullptr; }, 60000)) << "Quit left the window open";
  if (main) g_object_remove_weak_pointer(G_OBJECT(main), reinterpret_cast<gpointer*>(&main));
}

GtkMessageDialog* dialog_titled(std::string_view title) {
  for (auto* d : message_dialogs())
    if (gtk_window_get_title(GTK_WINDOW(d)) == title) return d;
  return nullptr;
}

// One native question at a time: while "Close without saving?" is open, the page's question
// before a dropped video replaces the work waits for it, and Quit and another close request ask
// nothing more.
TEST(DesktopWindow, OneQuestionAtATime) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  if (!have_xdotool()) GTEST_SKIP() << "no xdotool";
  // Held as the application's loop holds it, so the questions' work waits for this loop.
  struct HeldLoop {
    HeldLoop() { g_main_context_acquire(nullptr); }
    ~HeldLoop() {
      UNSAVED = false;
      g_main_context_release(nullptr);
    }
  } held;
  Editor editor;
  editor.open();
  if (HasFatalFailure()) return;
  shell::connect_close_guard(editor.main, editor.window->app());
  ASSERT_TRUE(shell::install_menu_bar(nullptr, editor.main, editor.window->app()).ok());
  editor.js("return await __HOMILUX__.invoke('set_unsaved_changes', {dirty: true})");
  ASSERT_TRUE(UNSAVED.load());

  // Every question put on the screen, and the most on the screen at once.
  static std::vector<std::string> shown;
  static std::size_t most = 0;
  shown.clear();
  most = 0;
  guint map = g_signal_lookup("map", GTK_TYPE_WIDGET);
  gulong mapped = g_signal_add_emission_hook(
      map, 0,
      +[](GSignalInvocationHint*, guint, const GValue* values, gpointer) -> gboolean {
        auto* widget = g_value_get_object(&values[0]);
        if (GTK_IS_MESSAGE_DIALOG(widget)) {
          shown.push_back(gtk_window_get_title(GTK_WINDOW(widget)));
          most = std::max(most, message_dialogs().size());
        }
        return TRUE;
      },
      nullptr, nullptr);
  static int page_asked = 0;
  page_asked = 0;
  guint script_dialog = g_signal_lookup("script-dialog", WEBKIT_TYPE_WEB_VIEW);
  gulong asked = g_signal_add_emission_hook(
      script_dialog, 0,
      +[](GSignalInvocationHint*, guint, const GValue*, gpointer) -> gboolean {
        ++page_asked;
        return TRUE;
      },
      nullptr, nullptr);

  gtk_window_close(editor.main);
  ASSERT_TRUE(editor.window->run_until([] { return dialog_titled("Close without saving?") != nullptr; }, 60000));
  // A video dropped now: the page asks before it replaces the unsaved work (as mayReplaceWork does).
  ask(editor, "window.__answer = String(confirm('Your cuts, overlays and branding have not been saved.'))");
  ASSERT_TRUE(editor.window->run_until([] { return page_asked == 1; }, 60000));
  GtkWidget* quit = test::find_named(GTK_WIDGET(editor.main), "quit");
  ASSERT_TRUE(quit);
  gtk_menu_item_activate(GTK_MENU_ITEM(quit));
  gtk_menu_item_activate(GTK_MENU_ITEM(quit));
  gtk_window_close(editor.main);
  EXPECT_EQ(message_dialogs().size(), 1u);

  // "Keep Editing": the page's question has its turn.
  press_on(editor, GTK_WIDGET(dialog_titled("Close without saving?")), "Escape");
  ASSERT_TRUE(editor.window->run_until([] { return dialog_titled("Discard unsaved changes?") != nullptr; }, 60000));
  press_on(editor, GTK_WIDGET(dialog_titled("Discard unsaved changes?")), "Escape");
  std::string answer;
  EXPECT_TRUE(
      editor.window->run_until([&] { return (answer = editor.js("return window.__answer")) == "\"false\""; }, 60000))
      << answer;
  EXPECT_TRUE(message_dialogs().empty());
  EXPECT_EQ(shown, (std::vector<std::string>{"Close without saving?", "Discard unsaved changes?"}));
  EXPECT_EQ(most, 1u);
  EXPECT_TRUE(test::main_window());
  EXPECT_TRUE(UNSAVED.load());

  g_signal_remove_emission_hook(map, mapped);
  g_signal_remove_emission_hook(script_dialog, asked);
}

}  // namespace
}  // namespace hx
