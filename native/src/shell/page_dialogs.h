#pragma once
// The page's alerts and questions (alert() and confirm()), shown as the application's own
// dialogs: titled with the product name, parented to the window, one at a time among the
// window's questions.

#include <webkit2/webkit2.h>

#include "app.h"

namespace hx::shell {

// Connects the page's script dialogs of `view`. The page's confirm() with the close guard's
// message, which it asks before it replaces unsaved work (opening a project or another video
// over it), is answered through app.ask as the guard's question would be, asking to discard the
// work instead of to close. Under automation the other dialogs stay the web view's own, which
// WebDriver answers.
void connect_page_question(WebKitWebView* view, App& app);

}  // namespace hx::shell
