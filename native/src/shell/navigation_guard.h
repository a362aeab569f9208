#pragma once
// The window never leaves the editor: every navigation to anything but the page's own address is
// refused as soon as it is decided, no new window is opened and nothing is downloaded; a load of
// the page's own address over unsaved work asks the close guard's question first.

#include <webkit2/webkit2.h>

#include "app.h"

namespace hx::shell {

struct NavigationGuard {
  App* app = nullptr;  // asks the question through it
  // The page has loaded (and its web process has not ended since); until then nothing is lost.
  bool page_loaded = false;
  // The window shows the editor only; tests that look at other pages in it lift that.
  bool other_pages_allowed = false;
};

// Guards the navigations of `view` and the downloads of `context`; `guard` must outlive them.
void connect_navigation_guard(WebKitWebView* view, WebKitWebContext* context, NavigationGuard& guard);

}  // namespace hx::shell
