#pragma once
// Start-up and the command router: the one way in from the page.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app.h"
#include "util/json.h"
#include "util/result.h"

namespace hx {

// One answer to one call: on success `text` is the result as compact JSON; on failure it is
// the error message itself (the shell sends it to the page as a JSON string).
struct Answer {
  bool ok = false;
  std::string text;
};
using Resolver = std::function<void(Answer)>;

// Takes the call when `command` is one of the router's commands and answers it through
// `resolve` exactly once: before returning for a quick main-thread command, from a worker
// thread for the others (anything that waits on files, the credential store or a large
// translation). Calls of one group (the settings and key; the transcript cache) take effect
// in the order they were routed. Returns false, without answering, for any other name: the
// shell then rejects the call with not_found_message(command).
bool route(App& app, std::string_view command, std::string args_json, Resolver resolve);

// Waits until every call of the two groups routed so far has answered. Their calls use the
// application handle from a worker and never wait on the main loop, so the owner of a handle
// may call this on the main thread before destroying it.
void finish_queued_calls();

// "Command {} not found"
std::string not_found_message(std::string_view command);

// The arguments of one call, decoded key by key in the command table's order.
class Call {
 public:
  // `may_hold_nul` false: the arguments' text has no escaped NUL, so no text in them holds one.
  Call(App& app, std::string_view command, Json args, std::optional<std::string> unreadable = std::nullopt,
       bool may_hold_nul = true)
      : app(app),
        command_(command),
        args_(std::move(args)),
        unreadable_(std::move(unreadable)),
        may_hold_nul_(may_hold_nul) {}

  App& app;

  // A required argument: missing, null or of the wrong type fails with the invalid-args message.
  template <class T>
  Result<T> arg(std::string_view key) const {
    HX_TRY(const Json* v, lookup(key));
    if (!v) return invalid(key, "command " + std::string(command_) + " missing required key " + std::string(key));
    auto r = json::read<T>(*v);
    if (!r) return invalid(key, r.error());
    return r;
  }

  // An optional argument: missing or null means not given.
  template <class T>
  Result<std::optional<T>> opt(std::string_view key) const {
    HX_TRY(const Json* v, lookup(key));
    if (!v || v->is_null()) return std::optional<T>{};
    auto r = json::read<T>(*v);
    if (!r) return invalid(key, r.error());
    return std::optional<T>(std::move(r).value());
  }

  std::string_view command() const { return command_; }

 private:
  // The argument (null when missing); fails when the arguments were not readable text, or when
  // a text in the value holds a NUL, which every path and name would silently end at.
  Result<const Json*> lookup(std::string_view key) const;
  const Json* find(std::string_view key) const;
  Failure invalid(std::string_view key, const std::string& inner) const;

  std::string_view command_;
  Json args_;
  std::optional<std::string> unreadable_;  // why the arguments' text could not be read
  bool may_hold_nul_;
};

// A command's result as the answer's JSON.
template <class T>
Result<Json> answer(Result<T> r) {
  if (!r) return r.failure();
  return json::write(*r);
}
inline Result<Json> answer(Status r) {
  if (!r) return r.failure();
  return Json(nullptr);
}

}  // namespace hx
