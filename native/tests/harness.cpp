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
// Dialogs are answered from HOMILUX_DIALOG_ANSWERS (a JSON array: a path, null to dismiss,
// true/false for a message dialog, {"error": text}); folders come from the XDG variables.

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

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

int from_stdin(hx::shell::HeadlessApp& app) {
  app.on_event([](const hx::shell::RecordedEvent& e) { print({{"event", e.name}, {"payload", e.payload}}); });
  std::mutex mu;
  std::condition_variable cv;
  int pending = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto req = hx::json::parse(line);
    if (!req || !req->is_object()) {
      print({{"ok", false}, {"error", "the harness could not read: " + line}});
      continue;
    }
    hx::Json id = req->value("id", hx::Json(nullptr));
    std::string command = req->value("command", "");
    std::string args = hx::json::dump(req->value("args", hx::Json::object()));
    {
      std::lock_guard lock(mu);
      ++pending;
    }
    auto done = [&, id](hx::Answer a) {
      hx::Json out = answer_line(a);
      out["id"] = id;
      print(out);
      std::lock_guard lock(mu);
      --pending;
      cv.notify_all();
    };
    if (!hx::route(app, command, args, done)) done({false, hx::not_found_message(command)});
  }
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return pending == 0; });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  hx::shell::HeadlessApp app(hx::shell::HeadlessApp::answers_from_env());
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
