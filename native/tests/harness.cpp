// The command harness: runs the router with a headless application handle, so a test or a
// script can call any command by name with a JSON object, as the page does, and see its answer
// and the events it sends.
//
//   homilux-harness COMMAND [ARGS_JSON] [--until EVENT[,EVENT...]]
//     One call. Events are printed as {"event": name, "payload": value} lines as they are
//     sent; the answer as {"ok": true, "result": value} or {"ok": false, "error": text}.
//     With --until, the harness keeps running after the answer until one of the named events
//     has been sent. Exit status 0 for a success, 1 for a failure, 2 for a usage error.
//
//   homilux-harness --stdin
//     One call per input line, {"id": any, "command": name, "args": object}; every answer is
//     printed with its id, in the order the calls finish. Ends when input has ended and every
//     call is answered.
//
// Dialogs are answered from HOMILUX_DIALOG_ANSWERS, as the window under --automation answers
// them (a JSON array: a path, null to dismiss, true/false for a message dialog, {"error": text};
// or @FILE, a file holding such an array, read at each dialog); folders come from the XDG
// variables.

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "export.h"
#include "lib.h"
#include "shell/headless.h"

namespace {

std::mutex out_mu;

void print(const hx::Json& line) {
  std::lock_guard lock(out_mu);
  std::cout << hx::json::dump(line) << std::endl;
}

hx::Json answer_line(const hx::Answer& a) {
  hx::Json line = hx::Json::object();
  line["ok"] = a.ok;
  if (a.ok) {
    auto parsed = hx::json::parse(a.text);
    line["result"] = parsed ? *parsed : hx::Json(a.text);
  } else {
    line["error"] = a.text;
  }
  return line;
}

int one_call(hx::shell::HeadlessApp& app, const std::string& command, const std::string& args,
             const std::set<std::string>& until) {
  std::mutex mu;
  std::condition_variable cv;
  bool answered = false, ok = false, event_seen = until.empty();
  app.on_event([&](const hx::shell::RecordedEvent& e) {
    print({{"event", e.name}, {"payload", e.payload}});
    if (until.count(e.name)) {
      std::lock_guard lock(mu);
      event_seen = true;
      cv.notify_all();
    }
  });
  bool taken = hx::route(app, command, args, [&](hx::Answer a) {
    print(answer_line(a));
    std::lock_guard lock(mu);
    answered = true;
    ok = a.ok;
    cv.notify_all();
  });
  if (!taken) {
    print(answer_line({false, hx::not_found_message(command)}));
    return 1;
  }
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return answered && (event_seen || !ok); });
  return ok ? 0 : 1;
}

// One input line split into its top-level members, each kept as its JSON text. The arguments go
// to the router as text, the way the page sends them: however deeply they nest, the harness
// never builds them into a tree (copying or printing a tree recurses once per level).
struct CallLine {
  hx::Json id = nullptr;
  std::string command;
  std::string args = "{}";
};

std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  return i;
}

// The end of the string token that starts at s[i] (a quote); npos when it does not end.
std::size_t string_end(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') ++i;
    else if (s[i] == '"') return i + 1;
  }
  return std::string_view::npos;
}

// The end of the value that starts at s[i], found by counting brackets, not by descending.
std::size_t value_end(std::string_view s, std::size_t i) {
  if (i >= s.size()) return std::string_view::npos;
  if (s[i] == '"') return string_end(s, i);
  if (s[i] != '{' && s[i] != '[') {
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\t' &&
           s[i] != '\r' && s[i] != '\n')
      ++i;
    return i;
  }
  std::size_t depth = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      i = string_end(s, i);
      if (i == std::string_view::npos) return i;
      --i;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::string_view::npos;
}

std::optional<CallLine> read_call(std::string_view s) {
  CallLine call;
  std::size_t i = skip_space(s, 0);
  if (i >= s.size() || s[i] != '{') return std::nullopt;
  i = skip_space(s, i + 1);
  if (i < s.size() && s[i] == '}') return skip_space(s, i + 1) == s.size() ? std::optional(call) : std::nullopt;
  for (;;) {
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    std::size_t key_end = string_end(s, i);
    if (key_end == std::string_view::npos) return std::nullopt;
    auto key = hx::json::parse(s.substr(i, key_end - i));
    if (!key || !key->is_string()) return std::nullopt;
    i = skip_space(s, key_end);
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    i = skip_space(s, i + 1);
    std::size_t end = value_end(s, i);
    if (end == std::string_view::npos || end == i) return std::nullopt;
    std::string_view value = s.substr(i, end - i);
    if (*key == "args") {
      call.args = std::string(value);
    } else if (*key == "id" || *key == "command") {
      auto parsed = hx::json::parse(value);
      if (!parsed) return std::nullopt;
      if (*key == "id") call.id = *parsed;
      else call.command = parsed->is_string() ? parsed->get<std::string>() : "";
    }
    i = skip_space(s, end);
    if (i < s.size() && s[i] == ',') {
      i = skip_space(s, i + 1);
      continue;
    }
    if (i < s.size() && s[i] == '}') return skip_space(s, i + 1) == s.size() ? std::optional(call) : std::nullopt;
    return std::nullopt;
  }
}

int from_stdin(hx::shell::HeadlessApp& app) {
  app.on_event([](const hx::shell::RecordedEvent& e) { print({{"event", e.name}, {"payload", e.payload}}); });
  std::mutex mu;
  std::condition_variable cv;
  int pending = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto call = read_call(line);
    if (!call) {
      print({{"ok", false}, {"error", "the harness could not read: " + line}});
      continue;
    }
    {
      std::lock_guard lock(mu);
      ++pending;
    }
    auto done = [&, id = call->id](hx::Answer a) {
      hx::Json out = answer_line(a);
      out["id"] = id;
      print(out);
      std::lock_guard lock(mu);
      --pending;
      cv.notify_all();
    };
    if (!hx::route(app, call->command, call->args, done)) done({false, hx::not_found_message(call->command)});
  }
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return pending == 0; });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  hx::shell::HeadlessApp app(hx::shell::DialogAnswers::from_env());
  // As the window does at its start: what renders of a killed run left half-written goes.
  hx::exporting::remove_stale_partials(app);
  if (argc >= 2 && std::string(argv[1]) == "--stdin") return from_stdin(app);
  if (argc < 2) {
    std::cerr << "usage: homilux-harness COMMAND [ARGS_JSON] [--until EVENT[,EVENT]] | --stdin\n";
    return 2;
  }
  std::string command = argv[1], args = "{}";
  std::set<std::string> until;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--until" && i + 1 < argc) {
      std::stringstream names(argv[++i]);
      for (std::string n; std::getline(names, n, ',');) until.insert(n);
    } else {
      args = a;
    }
  }
  return one_call(app, command, args, until);
}
