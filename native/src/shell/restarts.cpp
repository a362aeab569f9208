// Starting the editor again after its web process ended, told once, and never in a loop.
#include "shell/restarts.h"

#include <chrono>
#include <deque>
#include <string>

#include "shell/dialogs.h"
#include "shell/menu_bar.h"

namespace hx::shell {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kEditorStopped =
    "The editor stopped unexpectedly and will reload. Work saved in a project file is safe.";
constexpr const char* kEditorKeepsStopping =
    "The editor keeps stopping; Homilux will not start it again. Work saved in a project file is safe.";
// A page that ends its process this often is not started again: it would only end it again.
constexpr std::size_t kEndsInARow = 3;
constexpr auto kWithin = std::chrono::minutes(1);

struct Restarts {
  std::string page_url;
  std::function<void()> ended;
  std::deque<Clock::time_point> ends;  // the latest, within kWithin of the last
  GtkWidget* notice = nullptr;         // the one on the screen
  bool given_up = false;
};

GtkWindow* window_of(WebKitWebView* view) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return gtk_widget_is_toplevel(top) && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

void tell(Restarts& r, GtkWindow* window, const char* message, const char* button, bool quit_when_pressed) {
  if (r.notice) gtk_widget_destroy(r.notice);  // its closing forgets it
  auto* weak = new GWeakRef;
  g_weak_ref_init(weak, window);
  r.notice = show_notice(window, message, button, [&r, weak, quit_when_pressed](bool pressed) {
    r.notice = nullptr;
    auto* still = static_cast<GtkWindow*>(g_weak_ref_get(weak));
    g_weak_ref_clear(weak);
    delete weak;
    if (still && pressed && quit_when_pressed) quit_application(still);
    if (still) g_object_unref(still);
  });
}

void process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  auto& r = *static_cast<Restarts*>(data);
  r.ended();
  if (r.given_up) return;
  const auto now = Clock::now();
  r.ends.push_back(now);
  while (now - r.ends.front() > kWithin) r.ends.pop_front();
  GtkWindow* window = window_of(view);
  if (r.ends.size() >= kEndsInARow) {
    r.given_up = true;
    tell(r, window, kEditorKeepsStopping, "Quit", true);
    return;
  }
  // The notice already on the screen says it.
  if (!r.notice) tell(r, window, kEditorStopped, "OK", false);
  webkit_web_view_load_uri(view, r.page_url.c_str());
}

}  // namespace

void connect_restarts(WebKitWebView* view, const char* page_url, std::function<void()> ended) {
  auto* r = new Restarts{page_url, std::move(ended)};
  g_object_set_data_full(G_OBJECT(view), "homilux-restarts", r, [](gpointer p) {
    auto* r = static_cast<Restarts*>(p);
    // A notice left open outlives the view only as long as the window does.
    if (r->notice) gtk_widget_destroy(r->notice);
    delete r;
  });
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(process_ended), r);
}

}  // namespace hx::shell
