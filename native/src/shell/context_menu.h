#pragma once
// The web view's own context menu: none, but in text fields and editable text, where the editing
// items stay. The window is an editor, not a browser: no page, link or media items.

#include <webkit2/webkit2.h>

namespace hx::shell {

void connect_context_menu(WebKitWebView* view);

}  // namespace hx::shell
