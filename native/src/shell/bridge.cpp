// The command bridge between the page and the router (window.__HOMILUX__).
#include "shell/bridge.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "lib.h"
#include "shell/main_thread.h"

namespace hx::shell {

namespace {

// The page side. Arguments travel as JSON text (a deep copy first, so a value JSON cannot
// carry rejects the call instead of hanging it); the native side answers a JSON text
// [true, result] or [false, "message"], so the result keeps its key order.
constexpr const char* kScript = R"JS((() => {
  "use strict";
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.homilux;
  if (!handler || window.__HOMILUX__) return;
  const listeners = new Map();  // event name -> Set of callbacks
  const ASSET_BASE = @ASSET_BASE@;
  // Known only to this closure: the handler exists in every frame, so a call without it comes
  // from somewhere other than the application's own top-level page.
  const TOKEN = @TOKEN@;

  async function invoke(command, args) {
    let text;
    try {
      text = JSON.stringify(JSON.parse(JSON.stringify(args === undefined ? {} : args)));
    } catch (e) {
      throw new Error(`invalid args for command ${command}: ${e && e.message ? e.message : e}`);
    }
    let reply;
    try {
      reply = await handler.postMessage({ command: String(command), args: text, token: TOKEN });
    } catch (e) {
      throw new Error(e && e.message ? e.message : String(e));
    }
    const [ok, value] = JSON.parse(reply);
    if (ok) return value;
    throw new Error(value);
  }

  function convertFileSrc(path) {
    return ASSET_BASE + String(path).split("/").map(encodeURIComponent).join("/");
  }

  async function listen(event, fn) {
    const name = String(event);
    const entry = (payload) => fn(payload);
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(entry);
    return () => {
      const set = listeners.get(name);
      if (set) set.delete(entry);
    };
  }

  Object.defineProperty(window, "__homiluxDispatch", {
    value: (name, payload) => {
      const set = listeners.get(name);
      if (!set) return;
      for (const fn of Array.from(set)) {
        try {
          fn(payload);
        } catch (e) {
          setTimeout(() => { throw e; });
        }
      }
    },
  });
  Object.defineProperty(window, "__HOMILUX__", {
    value: Object.freeze({ invoke, convertFileSrc, listen }),
    enumerable: true,
  });
})();
)JS";

std::string js_string(std::string_view s) { return json::dump(Json(std::string(s))); }

// A fresh secret per process, shared only with the script injected into the top frame.
std::string random_token() {
  std::uint8_t bytes[16] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR) break;
  }
  // Without the system's randomness no token could be trusted, and no call would be let in.
  if (got < sizeof bytes) return {};
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

void refuse(JSCValue* message, WebKitScriptMessageReply* reply, const std::string& command) {
  std::string text = "[false," + js_string(fmt::format("Command {} not allowed by ACL", command)) + "]";
  JSCValue* v = jsc_value_new_string(jsc_value_get_context(message), text.c_str());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
}

// One call awaiting its answer. The reply object and the JavaScript context are WebKit's and
// are touched on the main thread only; the answer may come from any thread.
struct Pending {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string command;
  std::atomic<bool> answered{false};
  // The bridge's count of calls whose command may still be running.
  std::shared_ptr<std::atomic<std::size_t>> in_flight;

  static void deliver(WebKitScriptMessageReply* reply, JSCContext* context, std::string text) {
    on_main([reply, context, text = std::move(text)] {
      JSCValue* v = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  void answer(const Answer& a) {
    if (answered.exchange(true)) return;
    std::string text = a.ok ? "[true," + a.text + "]" : "[false," + js_string(a.text) + "]";
    deliver(reply, context, std::move(text));
  }

  ~Pending() {
    // A resolver dropped without answering would leave the page's promise pending forever.
    if (!answered) deliver(reply, context, "[false," + js_string(fmt::format("Command {} did not answer", command)) + "]");
    // The resolver goes with its command's job: the command no longer uses the handle.
    if (in_flight) --*in_flight;
  }
};

}  // namespace

Bridge::Bridge(App& app, WebKitUserContentManager* manager, std::string asset_base, std::string page_origin)
    : app_(app), manager_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager))), page_origin_(std::move(page_origin)),
      token_(random_token()) {
  handler_id_ = g_signal_connect(manager_, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                                 G_CALLBACK(&Bridge::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_, kBridgeHandler, nullptr);
  // The bridge reaches files and commands, so a page from anywhere else (a link followed, a
  // granted HTML file) never gets it.
  const std::string pattern = page_origin_ + "/*";
  const char* allow[] = {pattern.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(
      page_script(asset_base, token_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager_, script);
  webkit_user_script_unref(script);
}

Bridge::~Bridge() {
  target_->view = nullptr;
  g_signal_handler_disconnect(manager_, handler_id_);
  webkit_user_content_manager_unregister_script_message_handler(manager_, kBridgeHandler);
  g_object_unref(manager_);
}

std::string Bridge::page_script(std::string_view asset_base, std::string_view token) {
  std::string s = kScript;
  for (auto [marker, value] : {std::pair<std::string_view, std::string_view>{"@ASSET_BASE@", asset_base},
                               {"@TOKEN@", token}})
    s.replace(s.find(marker), marker.size(), js_string(value));
  return s;
}

void Bridge::set_view(WebKitWebView* view) { target_->view = view; }

std::size_t Bridge::calls_in_flight() const { return in_flight_->load(); }

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer data) {
  auto* self = static_cast<Bridge*>(data);
  // Texts are read with their length, so a NUL inside one is kept (and refused later) rather
  // than cutting the text short.
  auto text_of = [&](const char* key) -> std::string {
    if (!jsc_value_is_object(message)) return {};
    JSCValue* v = jsc_value_object_get_property(message, key);
    std::string out;
    if (v && jsc_value_is_string(v)) {
      GBytes* bytes = jsc_value_to_string_as_bytes(v);
      gsize size = 0;
      const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      if (data) out.assign(data, size);
      g_bytes_unref(bytes);
    }
    if (v) g_object_unref(v);
    return out;
  };
  std::string command = text_of("command");
  std::string args = text_of("args");
  // Only the application's own top-level page holds the token; every other frame (an iframe of
  // any origin, a page navigated to) is refused, whatever address the view shows.
  const std::string token = text_of("token");
  const char* uri = self->target_->view ? webkit_web_view_get_uri(self->target_->view) : nullptr;
  if (!uri || !std::string_view(uri).starts_with(self->page_origin_ + "/") || self->token_.empty() ||
      token != self->token_) {
    refuse(message, reply, command);
    return TRUE;
  }

  auto pending = std::make_shared<Pending>();
  pending->reply = webkit_script_message_reply_ref(reply);
  pending->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  pending->command = command;
  pending->in_flight = self->in_flight_;
  ++*self->in_flight_;
  bool taken = route(self->app_, command, std::move(args), [pending](Answer a) { pending->answer(a); });
  if (!taken) pending->answer({false, not_found_message(command)});
  return TRUE;
}

void Bridge::emit(std::string_view event, const Json& payload) {
  std::string script = fmt::format("window.__homiluxDispatch && window.__homiluxDispatch({}, {});", js_string(event),
                                   json::dump(payload));
  on_main([target = target_, script = std::move(script)] {
    if (!target->view) return;
    webkit_web_view_evaluate_javascript(target->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

}  // namespace hx::shell
