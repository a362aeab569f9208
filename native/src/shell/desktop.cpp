// The desktop shell: the window and its web view put together, the application around them.
#include "shell/desktop.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "export.h"
#include "lib.h"
#include "menu.h"
#include "settings.h"
#include "shell/asset_server.h"
#include "shell/bridge.h"
#include "shell/context_menu.h"
#include "shell/dialog_answers.h"
#include "shell/dialogs.h"
#include "shell/drops.h"
#include "shell/fonts.h"
#include "shell/main_thread.h"
#include "shell/menu_bar.h"
#include "shell/navigation_guard.h"
#include "shell/page_dialogs.h"
#include "shell/page_files.h"
#include "shell/page_scheme.h"
#include "shell/restarts.h"
#include "shell/secrets.h"
#include "util/folders.h"
#include "window_icon_data.h"

namespace hx::shell {

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1440, kHeight = 900, kMinWidth = 1100, kMinHeight = 700;

// The application handle of the real window.
class DesktopApp final : public App {
 public:
  explicit DesktopApp(AssetServer& assets) : assets_(assets) {}

  // Under --automation only, a testing aid for the page tests: dialogs answered from
  // HOMILUX_DIALOG_ANSWERS instead of a person.
  void script_dialogs() {
    if (const char* v = std::getenv("HOMILUX_DIALOG_ANSWERS"); v && *v) scripted_.emplace(DialogAnswers::from_text(v));
  }

  Result<fs::path> config_dir() override { return folders::xdg_config_dir(kAppIdentifier); }
  Result<fs::path> data_dir() override { return folders::xdg_config_dir(kAppIdentifier); }
  Result<fs::path> cache_root() override { return folders::xdg_cache_dir(kAppIdentifier); }
  std::optional<fs::path> resource_dir() override { return folders::executable_dir(); }
  std::optional<fs::path> video_dir() override {
    const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS);
    if (!dir || !*dir) return std::nullopt;
    return fs::path(dir);
  }

  Result<std::optional<fs::path>> open_file(std::string_view title, const FileFilter& filter) override {
    if (scripted_) return scripted_->path();
    return dialog_open_file(parent(), title, filter);
  }
  Result<std::optional<fs::path>> pick_folder(std::string_view title) override {
    if (scripted_) return scripted_->path();
    return dialog_pick_folder(parent(), title);
  }
  Result<std::optional<fs::path>> save_file(std::string_view title, const FileFilter& filter,
                                            std::string_view proposed_name) override {
    if (scripted_) return scripted_->path();
    return dialog_save_file(parent(), title, filter, proposed_name);
  }
  Result<bool> ask(std::string_view title, std::string_view message, std::string_view ok_label,
                   std::string_view cancel_label) override {
    if (scripted_) return scripted_->yes_no();
    return dialog_ask(parent(), title, message, ok_label, cancel_label);
  }

  void emit(EventName event, const Json& payload) override {
    if (bridge_) bridge_->emit(event.name(), payload);
  }
  Status allow_asset(const fs::path& file) override { return assets_.allow(file); }
  Status reveal(const fs::path& file) override { return reveal_in_file_manager(file); }

  Result<std::optional<std::string>> secret_get() override { return secret_lookup(); }
  Status secret_set(std::string_view value) override { return secret_store(value); }
  Result<bool> secret_delete() override { return secret_clear(); }

  // Main thread only.
  GtkWindow* window = nullptr;
  void set_bridge(Bridge* bridge) { bridge_ = bridge; }

 private:
  ParentWindow parent() {
    return [this] { return window; };
  }

  AssetServer& assets_;
  Bridge* bridge_ = nullptr;
  std::optional<DialogAnswers> scripted_;
};

// The application's icon (native/icons/128x128.png, compiled in), for the window and its dialogs.
void set_window_icon(GtkWindow* window) {
  GInputStream* in = g_memory_input_stream_new_from_data(kWindowIconPng, sizeof kWindowIconPng, nullptr);
  GdkPixbuf* icon = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
  g_object_unref(in);
  if (!icon) return;
  gtk_window_set_icon(window, icon);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
}

// Where the web view keeps its own data (local storage, caches): inside the application's
// per-user folders, so the page's preferences live with the rest of its data.
WebKitWebsiteDataManager* make_data_manager() {
  auto config = folders::xdg_config_dir(kAppIdentifier);
  auto cache = folders::xdg_cache_dir(kAppIdentifier);
  if (!config || !cache) return webkit_website_data_manager_new(nullptr);
  return webkit_website_data_manager_new("base-data-directory", (*config / "webview").c_str(), "base-cache-directory",
                                         (*cache / "webview").c_str(), nullptr);
}

}  // namespace

struct DesktopWindow::Parts {
  std::unique_ptr<AssetServer> assets;
  std::unique_ptr<DesktopApp> app;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* manager = nullptr;
  std::unique_ptr<Bridge> bridge;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  NavigationGuard navigation;
  std::unique_ptr<Drops> drops;

  ~Parts() {
    if (window) gtk_widget_destroy(GTK_WIDGET(window));
    bridge.reset();
    if (manager) g_object_unref(manager);
    if (context) g_object_unref(context);
  }
};

namespace {

// Builds the window and its page (not yet loaded or shown). `application` is null outside
// run_desktop.
Result<std::unique_ptr<DesktopWindow::Parts>> build_window(GtkApplication* application, const WindowOptions& options) {
  // The page files must be there and whole before anything is shown.
  auto index = page_file("/index.html");
  if (!index) return fail(fmt::format("the page files are damaged: {}", index.error()));
  if (!*index) return fail("the page files are missing from this build");

  auto parts = std::make_unique<DesktopWindow::Parts>();
  HX_TRY(parts->assets, AssetServer::start(kPageOrigin));
  parts->app = std::make_unique<DesktopApp>(*parts->assets);
  // A testing aid, only under --automation: the page tests of the browser adapter show another
  // page in the window.
  if (const char* other = std::getenv("HOMILUX_ALLOW_OTHER_PAGES"); options.automation && other)
    parts->navigation.other_pages_allowed = std::strcmp(other, "1") == 0;

  WebKitWebsiteDataManager* data = make_data_manager();
  parts->context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  register_page_scheme(parts->context);
  // Secure, so local storage and the page's secure-context features work; CORS-enabled so
  // fetch() of page files works.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(parts->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);

  parts->manager = webkit_user_content_manager_new();
  parts->bridge = std::make_unique<Bridge>(*parts->app, parts->manager, parts->assets->base_url(), kPageOrigin);
  parts->app->set_bridge(parts->bridge.get());

  WebKitSettings* settings = webkit_settings_new();
  if (options.software_rendering || options.automation)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, FALSE);

  parts->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", parts->context,
                                             "user-content-manager", parts->manager, "settings", settings,
                                             "is-controlled-by-automation", options.automation ? TRUE : FALSE,
                                             nullptr));
  g_object_unref(settings);
  if (!parts->view) return fail("the web view could not be created");
  parts->bridge->set_view(parts->view);

  GtkWidget* window = application ? gtk_application_window_new(application) : gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return fail("the window could not be created");
  parts->window = GTK_WINDOW(window);
  parts->app->window = parts->window;
  gtk_widget_set_name(window, "main");
  gtk_window_set_role(parts->window, "main");
  gtk_window_set_title(parts->window, std::string(kProductName).c_str());
  set_window_icon(parts->window);
  gtk_window_set_default_size(parts->window, kWidth, kHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(parts->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(parts->view));

  auto* p = parts.get();
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* parts = static_cast<DesktopWindow::Parts*>(data);
                     parts->bridge->set_view(nullptr);
                     parts->app->window = nullptr;
                     parts->window = nullptr;
                     parts->view = nullptr;
                   }),
                   p);
  // window.close() from the page, or the automation session closing its window: a close request
  // like the window's close button, so the close guard asks first over unsaved work.
  g_signal_connect(parts->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* parts = static_cast<DesktopWindow::Parts*>(data);
                     if (parts->window) gtk_window_close(parts->window);
                   }),
                   p);
  g_signal_connect(parts->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* parts = static_cast<DesktopWindow::Parts*>(data);
                     if (event == WEBKIT_LOAD_FINISHED) parts->navigation.page_loaded = true;
                   }),
                   p);
  parts->drops = std::make_unique<Drops>(*parts->app);
  parts->drops->connect(parts->view);
  parts->navigation.app = parts->app.get();
  connect_navigation_guard(parts->view, parts->context, parts->navigation);
  connect_context_menu(parts->view);
  connect_page_question(parts->view, *parts->app);
  // The work went with the process: nothing is left to ask about on closing.
  connect_restarts(parts->view, kPageUrl, [p] {
    p->navigation.page_loaded = false;
    UNSAVED.store(false);
  });

  if (options.automation) {
    parts->app->script_dialogs();
    webkit_web_context_set_automation_allowed(parts->context, TRUE);
    g_signal_connect(parts->context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, std::string(kProductName).c_str());
                       webkit_application_info_set_version(info, 0, 1, 0);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                                          return static_cast<DesktopWindow::Parts*>(data)->view;
                                        }),
                                        data);
                     }),
                     p);
  }
  return parts;
}

// The page is asked for before the window is shown: the web process starts on it while the
// window is realised.
void show_and_load(DesktopWindow::Parts& parts) {
  webkit_web_view_load_uri(parts.view, kPageUrl);
  gtk_widget_show_all(GTK_WIDGET(parts.window));
}

void fatal(const std::string& what) { std::fprintf(stderr, "Homilux could not start: %s\n", what.c_str()); }

// Before anything reads fonts (GTK's start, the web view's process): the page's macOS font
// names resolve to this system's fonts at once. Without it they still resolve, more slowly.
void bind_platform_fonts() {
  auto cache = folders::xdg_cache_dir(kAppIdentifier);
  if (!cache) return;
  if (auto bound = use_platform_font_names(*cache); !bound)
    std::fprintf(stderr, "Homilux: the font names are left as they are: %s\n", bound.error().c_str());
}

struct Startup {
  WindowOptions options;
  std::unique_ptr<DesktopWindow::Parts> parts;
  std::string failure;
};

void activate(GtkApplication* application, gpointer data) {
  auto* s = static_cast<Startup*>(data);
  if (s->parts) {  // a second activation (NON_UNIQUE makes this rare): show the window again
    if (s->parts->window) gtk_window_present(s->parts->window);
    return;
  }
  auto parts = build_window(application, s->options);
  if (!parts) {
    s->failure = parts.error();
    g_application_quit(G_APPLICATION(application));
    return;
  }
  s->parts = std::move(*parts);
  auto& p = *s->parts;
  // What renders of an application that was killed left half-written goes now.
  exporting::remove_stale_partials(*p.app);

  // The close guard sees every close request of the window.
  connect_close_guard(p.window, *p.app);
  // The native menu, installed before any window event or call is handled.
  if (auto menu = install_menu_bar(application, p.window, *p.app); !menu) {
    s->failure = fmt::format("the menu could not be built: {}", menu.error());
    g_application_quit(G_APPLICATION(application));
    return;
  }
  // The command router answers the page through the bridge built with the window; the page
  // is loaded last, so no call can arrive before the menu exists.
  show_and_load(p);
}

}  // namespace

int run_desktop(int argc, char** argv) {
  // Before any thread or child exists: the key variables leave the environment, which every
  // process started from here on (the web view's first) would inherit.
  settings::take_key_variables();
  Startup startup;
  std::vector<char*> rest{argc > 0 ? argv[0] : const_cast<char*>("homilux")};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) startup.options.automation = true;
    else rest.push_back(argv[i]);
  }
  g_set_prgname(std::string(kAppIdentifier).c_str());
  g_set_application_name(std::string(kProductName).c_str());
  bind_platform_fonts();
  if (!gtk_init_check(nullptr, nullptr)) {
    fatal("the display cannot be opened (is DISPLAY set?)");
    return 1;
  }
  GtkApplication* application = gtk_application_new(std::string(kAppIdentifier).c_str(), G_APPLICATION_NON_UNIQUE);
  if (!application) {
    fatal("the application could not be created");
    return 1;
  }
  g_signal_connect(application, "activate", G_CALLBACK(activate), &startup);
  int status = g_application_run(G_APPLICATION(application), static_cast<int>(rest.size()), rest.data());
  if (!startup.failure.empty()) {
    fatal(startup.failure);
    return 1;
  }
  if (status != 0) {
    fatal(fmt::format("the event loop ended with status {}", status));
    return status;
  }
  // Tasks still running (an export, a download) keep the application handle; they are not
  // waited for, so the window's parts are left for the process to end with.
  startup.parts.release();
  return 0;
}

// ---- the window on its own, for the tests and the benchmark ----

// How long a closing window waits for the page's calls to be done with the handle.
constexpr int kCallsDoneMs = 60000;

DesktopWindow::DesktopWindow(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
DesktopWindow::~DesktopWindow() {
  // The page's calls may still be running against the handle: the settings and transcript
  // calls are waited for, and the other commands (a status, a download, a dialog that needs
  // the loop) are given the loop until they are done. A command that is still running then
  // keeps the window's parts, as the application's own end leaves them to the process.
  finish_queued_calls();
  if (parts_->bridge && !run_until([&] { return parts_->bridge->calls_in_flight() == 0; }, kCallsDoneMs))
    (void)parts_.release();
}

Result<std::unique_ptr<DesktopWindow>> DesktopWindow::open(WindowOptions options) {
  bind_platform_fonts();
  if (!gtk_init_check(nullptr, nullptr)) return fail("the display cannot be opened");
  HX_TRY(auto parts, build_window(nullptr, options));
  show_and_load(*parts);
  return std::unique_ptr<DesktopWindow>(new DesktopWindow(std::move(parts)));
}

App& DesktopWindow::app() { return *parts_->app; }
void DesktopWindow::allow_other_pages(bool allowed) { parts_->navigation.other_pages_allowed = allowed; }
bool DesktopWindow::loaded() const { return parts_->navigation.page_loaded; }

bool DesktopWindow::run_until(const std::function<bool()>& done, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Wake at least every 10 ms to look at the clock and at `done`.
    GSource* tick = g_timeout_source_new(10);
    g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  return true;
}

Result<std::string> DesktopWindow::run_script(std::string_view body, int timeout_ms) {
  if (!parts_->view) return fail("the window is closed");
  // Shared with the callback, which may come after a timeout (or never, when the page goes
  // away mid-script): whoever is last frees it.
  struct Outcome {
    bool done = false;
    bool abandoned = false;
    std::optional<std::string> value;
    std::string error;
  };
  auto* out = new Outcome;
  GCancellable* cancel = g_cancellable_new();
  std::string function = fmt::format("return JSON.stringify(await (async () => {{ {} }})());", body);
  webkit_web_view_call_async_javascript_function(
      parts_->view, function.c_str(), -1, nullptr, nullptr, nullptr, cancel,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (v) {
          char* s = jsc_value_is_string(v) ? jsc_value_to_string(v) : nullptr;
          o->value = s ? s : "null";
          g_free(s);
          g_object_unref(v);
        } else {
          o->error = error ? error->message : "the script failed";
        }
        g_clear_error(&error);
        o->done = true;
        if (o->abandoned) delete o;
      },
      out);
  bool finished = run_until([&] { return out->done; }, timeout_ms);
  if (!finished) {
    out->abandoned = true;
    g_cancellable_cancel(cancel);
    g_object_unref(cancel);
    return fail("the script did not finish in time");
  }
  g_object_unref(cancel);
  Result<std::string> r = out->value ? Result<std::string>(*out->value) : Result<std::string>(fail(out->error));
  delete out;
  return r;
}

Status open_bare_page_window(bool software_rendering, int timeout_ms) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("the display cannot be opened");
  WebKitWebContext* context = webkit_web_context_new();
  register_page_scheme(context);
  WebKitSettings* settings = webkit_settings_new();
  if (software_rendering)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  gtk_container_add(GTK_CONTAINER(window), view);
  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                   }),
                   &loaded);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), kPageUrl);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!loaded && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_signal_handlers_disconnect_by_data(view, &loaded);
  if (!loaded) return fail("the page did not load in time");
  return ok();
}

}  // namespace hx::shell
