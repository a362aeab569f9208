/*
 * Runs a local Python HTTP server in a child process so tests can script Gemini's replies and
 * inspect the requests the application sends. Tests and server share a temporary folder: script
 * writes replies.json, the server rereads it on every POST, and it appends each request to
 * requests.jsonl for requests() to decode. Each logged request holds the path, the lowercased
 * headers, the base64 body and the argument list of the build's curl process that called it. The
 * constructor points the application at the server through HOMILUX_GEMINI_API_BASE, and the
 * destructor removes that variable.
 */
#include "gemini_server.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "proc.h"
#include "util/codec.h"

namespace hx::test {

namespace {

// Reply indices clamp to the last reply, so a one-reply script answers every request alike. A new
// script id restarts the count at the first reply. "{headers}" in a body is replaced by the
// request's headers escaped as a JSON string, and trickle sends the first bytes two per second.
constexpr std::string_view kServer = R"PY(
import base64, http.server, json, os, sys, threading, time

folder = sys.argv[1]
curl = sys.argv[2].encode()  # the build's curl, as the application starts it
lock = threading.Lock()
count = [0]
script_id = [None]

def curl_argvs(path):
    # Only the curl that asked this server: other tests may run their own servers meanwhile.
    url = ('127.0.0.1:%d%s' % (server.server_address[1], path)).encode()
    found = []
    for pid in os.listdir('/proc'):
        if not pid.isdigit():
            continue
        try:
            with open('/proc/%s/cmdline' % pid, 'rb') as f:
                parts = f.read().split(b'\0')[:-1]
        except OSError:
            continue
        if parts and parts[0] == curl and any(url in p for p in parts):
            found.append([p.decode('utf-8', 'replace') for p in parts])
    return found

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def do_POST(self):
        length = int(self.headers.get('Content-Length', '0'))
        body = self.rfile.read(length)
        argv = curl_argvs(self.path)
        with lock:
            with open(os.path.join(folder, 'replies.json')) as f:
                script = json.load(f)
            # A new script starts again from its first reply.
            if script['id'] != script_id[0]:
                script_id[0] = script['id']
                count[0] = 0
            replies = script['replies']
            index = count[0]
            count[0] += 1
            reply = replies[min(index, len(replies) - 1)]
            record = {'path': self.path, 'headers': {k.lower(): v for k, v in self.headers.items()},
                      'body': base64.b64encode(body).decode(), 'argv': argv}
            with open(os.path.join(folder, 'requests.jsonl'), 'a') as f:
                f.write(json.dumps(record) + '\n')
        # A reply may quote the request's headers back, as some servers' errors do.
        sent = ''.join('%s: %s\n' % (k, v) for k, v in self.headers.items())
        out = reply.get('body', '').replace('{headers}', json.dumps(sent)[1:-1]).encode()
        trickle = reply.get('trickle', 0)
        self.send_response(reply.get('status', 200))
        self.send_header('Content-Type', reply.get('type', 'application/json'))
        self.send_header('Content-Length', str(len(out)))
        self.end_headers()
        # A slow server: the reply's first `trickle` bytes come two a second, then the rest.
        for i in range(0, min(trickle, len(out)), 2):
            self.wfile.write(out[i:min(i + 2, trickle)]); self.wfile.flush(); time.sleep(1)
        self.wfile.write(out[min(trickle, len(out)):])

    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
# Ready: the port on standard output, once the socket listens.
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

}  // namespace

// The text becomes the single part of one model candidate with finishReason STOP, as a status 200
// reply.
Reply answer_text(std::string_view text) {
  Json body = {{"candidates", Json::array({Json{{"content", Json{{"parts", Json::array({Json{{"text", text}}})},
                                                                {"role", "model"}}},
                                                {"finishReason", "STOP"}}})}};
  return {200, json::dump(body)};
}

GeminiServer::GeminiServer() : dir_("homilux-gemini") {
  write_file(dir_ / "server.py", kServer);
  // A script exists before the server starts, so even an unscripted request gets "ok".
  script({answer_text("ok")});
  server_ = StandIn::start({(dir_ / "server.py").string(), dir_.path().string(), proc::kCurl});
  port_ = server_->port();
  setenv("HOMILUX_GEMINI_API_BASE", base().c_str(), 1);
}

GeminiServer::~GeminiServer() { unsetenv("HOMILUX_GEMINI_API_BASE"); }

std::string GeminiServer::base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1beta/models"; }

// Writing to a temporary name and renaming in the same folder means the server, reading at the
// same time, sees either the old file or the new one, never a partial one. The static counter
// gives every script a new id, even when its replies repeat.
void GeminiServer::script(const std::vector<Reply>& replies) {
  Json list = Json::array();
  for (const auto& r : replies) list.push_back(Json{{"status", r.status}, {"body", r.body}, {"type", r.type}, {"trickle", r.trickle}});
  static int scripts = 0;
  write_file(dir_ / "replies.json.tmp", json::dump(Json{{"id", ++scripts}, {"replies", list}}));
  std::filesystem::rename(dir_ / "replies.json.tmp", dir_ / "replies.json");
}

std::vector<Recorded> GeminiServer::requests() const {
  std::vector<Recorded> out;
  std::ifstream in(dir_ / "requests.jsonl");
  // Before any request the log does not exist, the stream fails, and the result is empty.
  for (std::string line; std::getline(in, line);) {
    Json j = Json::parse(line);
    Recorded r;
    r.path = j["path"];
    r.headers = j["headers"];
    r.body = codec::base64_decode(j["body"].get<std::string>()).value();
    for (const auto& argv : j["argv"]) r.curl_argv.push_back(argv.get<std::vector<std::string>>());
    out.push_back(std::move(r));
  }
  return out;
}

// Binding to port 0 lets the kernel choose a free loopback port. Closing the socket right away
// leaves a port number that refuses connections.
int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

void KeyedHomeTest::SetUp() {
  old_cwd_ = std::filesystem::current_path();
  std::filesystem::current_path(home_.home());
  // GOOGLE_API_KEY is cleared so it cannot affect which key is found, leaving GEMINI_API_KEY as
  // the fixture's key.
  unsetenv("GOOGLE_API_KEY");
  setenv("GEMINI_API_KEY", key_.c_str(), 1);
}

void KeyedHomeTest::TearDown() {
  std::filesystem::current_path(old_cwd_);
  unsetenv("GEMINI_API_KEY");
}

}  // namespace hx::test
