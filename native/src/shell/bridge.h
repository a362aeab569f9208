#pragma once
// The command bridge between the page and the router: the injected global object
// `window.__HOMILUX__` with `invoke(command, args)`, `convertFileSrc(path)` and
// `listen(event, fn)`, the script-message handler that hands calls to hx::route, and events
// pushed to the page.

#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "app.h"
#include "util/json.h"

namespace hx::shell {

// The name of the script-message handler (window.webkit.messageHandlers.<name>).
inline constexpr const char* kBridgeHandler = "homilux";

class Bridge {
 public:
  // Installs the handler and the page script on `manager`; calls are routed against `app`;
  // `asset_base` is the asset server's base URL that convertFileSrc builds on. Only pages of
  // `page_origin` (the application's own page) get the bridge and may call commands.
  Bridge(App& app, WebKitUserContentManager* manager, std::string asset_base, std::string page_origin);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The view that events go to (null: none, events are dropped). Main thread only.
  void set_view(WebKitWebView* view);

  // The page's calls routed and not yet done with: their commands may still use the handle.
  std::size_t calls_in_flight() const;

  // Sends an event to every listener in the page; callable from any thread.
  void emit(std::string_view event, const Json& payload);

  // The injected script itself; `token` is the secret that every call must carry.
  static std::string page_script(std::string_view asset_base, std::string_view token);

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);

  // Where events go; shared with events still queued for the main loop, which find it
  // empty once the bridge is gone.
  struct Target {
    WebKitWebView* view = nullptr;
  };

  App& app_;
  WebKitUserContentManager* manager_;
  std::string page_origin_;
  std::string token_;
  std::shared_ptr<Target> target_ = std::make_shared<Target>();
  gulong handler_id_ = 0;
  std::shared_ptr<std::atomic<std::size_t>> in_flight_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace hx::shell
