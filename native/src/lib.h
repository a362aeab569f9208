#pragma once
// The command router: the one way in from the page. Start-up is the shell's (shell/desktop.h).

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// ---- The page's contract, as the router's table states it ----

// What an argument is read as: a JSON string, true/false, a JSON number, or one of the records.
enum class ArgType { Text, Boolean, Number, Settings, Transcript, ExportRequest, Segments };
// "text", "boolean", "number", "Settings", "Transcript", "ExportRequest", "list of Segment"
std::string_view arg_type_name(ArgType type);

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool optional;  // may be missing or null
};

struct CommandSpec {
  std::string_view name;
  bool main_thread;           // answered on the main loop before route() returns
  std::vector<ArgSpec> args;  // in the order they are decoded
};

// Every command the router takes, in table order.
std::vector<CommandSpec> command_table();
// Every event the native side sends the page.
std::span<const std::string_view> event_names();

// How much one call may carry. The biggest real call is an export of a long recording with
// its overlay images, tens of megabytes; a project file is at most 256 MB. The counts are far
// above a four-hour sermon (a cut every 0.7 s, a card every 7 s, 800 words a minute).
inline constexpr std::size_t kMaxArgumentBytes = std::size_t{512} * 1024 * 1024;
// A main-thread command's arguments are a flag, a path or a name; reading more there would
// hold up the window.
inline constexpr std::size_t kMaxMainThreadArgumentBytes = std::size_t{1024} * 1024;
inline constexpr std::size_t kMaxTranscriptWords = 200000;

}  // namespace hx
