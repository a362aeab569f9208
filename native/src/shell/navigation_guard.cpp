// The window keeps to the editor: navigations refused when decided, the page's own reloads asked.
#include "shell/navigation_guard.h"

#include <cstring>

#include "menu.h"
#include "shell/menu_bar.h"
#include "shell/page_scheme.h"

namespace hx::shell {

namespace {

// A move within the document that is shown (a fragment of it), which loads nothing.
bool within_the_page(WebKitWebView* view, WebKitNavigationAction* action, const char* uri) {
  return webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_RELOAD &&
         std::strchr(uri, '#') != nullptr && is_page_address(webkit_web_view_get_uri(view));
}

gboolean decide(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer user) {
  auto* guard = static_cast<NavigationGuard*>(user);
  if (guard->other_pages_allowed) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response) || is_page_address(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!is_page_address(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Any load of the page's own address starts the editor again, whatever asks for it: a reload,
  // an address set by a script, history.go(0), a link or a form.
  if (!guard->page_loaded || within_the_page(view, action, uri) || !menu::veto_close()) return FALSE;
  auto* held = WEBKIT_POLICY_DECISION(g_object_ref(decision));
  ask_to_give_up_work(*guard->app, [held](bool give_up) {
    if (give_up) webkit_policy_decision_use(held);
    else webkit_policy_decision_ignore(held);
    g_object_unref(held);
  });
  return TRUE;
}

}  // namespace

// Every navigation to anything but the page's own address (a link, an address set by a script, a
// form, a refresh, a frame's) is refused as soon as it is decided, before anything is asked of a
// network or a disk; the navigation API does not say which frame navigates, and the page shows
// nothing in frames, so frames are held to the same rule. The response of the window's own
// document is looked at as well, should anything get past.
void connect_navigation_guard(WebKitWebView* view, WebKitWebContext* context, NavigationGuard& guard) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide), &guard);
  g_signal_connect(context, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     webkit_download_cancel(download);
                   }),
                   nullptr);
}

}  // namespace hx::shell
