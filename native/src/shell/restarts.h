#pragma once
// A web process that ends (a crash, the system ending it) leaves a picture that does nothing: the
// user is told, once however often it ends meanwhile, and the editor starts again; one that ends
// three times within a minute is not started again, and the notice offers to quit.

#include <webkit2/webkit2.h>

#include <functional>

namespace hx::shell {

// Watches the web process of `view`, which shows the page at `page_url`; `ended` runs first at
// each end (the work went with the process).
void connect_restarts(WebKitWebView* view, const char* page_url, std::function<void()> ended);

}  // namespace hx::shell
