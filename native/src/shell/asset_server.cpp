// The asset scheme: granted files served to the page over HTTP on 127.0.0.1.
#include "shell/asset_server.h"

#include <fmt/format.h>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "util/codec.h"
#include "util/files.h"

namespace hx::shell {

namespace fs = std::filesystem;

namespace {

std::string random_token() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // Never fall back to a guessable token: without one the server must not start.
    return {};
  }
  return codec::hex(bytes, sizeof bytes);
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

struct ByteRange {
  std::uint64_t start, end;  // inclusive
};

// The byte range a "Range" header asks for. `nullopt` with `unsatisfiable` false means the
// header is absent or malformed, so the whole file is sent. Of several ranges only the first
// one that can be met is answered, as a plain 206: the body is streamed from the file rather
// than built whole in memory, which multipart/byteranges would need, and media players only
// ever ask for one range at a time.
std::optional<ByteRange> parse_range(const char* header, std::uint64_t size, bool& unsatisfiable) {
  unsatisfiable = false;
  if (!header) return std::nullopt;
  std::string_view h(header);
  auto trim = [](std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return t;
  };
  h = trim(h);
  if (!h.starts_with("bytes=")) return std::nullopt;
  h.remove_prefix(6);
  auto number = [](std::string_view t, std::uint64_t& v) {
    if (t.empty()) return false;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    return ec == std::errc() && p == t.data() + t.size();
  };
  enum class Fit { invalid, unsatisfiable, ok };
  auto one = [&](std::string_view t, ByteRange& out) {
    auto dash = t.find('-');
    if (dash == std::string_view::npos) return Fit::invalid;
    std::string_view first = t.substr(0, dash), last = t.substr(dash + 1);
    std::uint64_t a = 0, b = 0;
    if (first.empty()) {  // suffix: the last b bytes
      if (!number(last, b)) return Fit::invalid;
      if (b == 0 || size == 0) return Fit::unsatisfiable;
      out = ByteRange{b >= size ? 0 : size - b, size - 1};
      return Fit::ok;
    }
    if (!number(first, a)) return Fit::invalid;
    if (last.empty()) {
      b = size ? size - 1 : 0;  // open-ended: to the end of the file, never capped
    } else {
      if (!number(last, b) || b < a) return Fit::invalid;
      if (size && b >= size) b = size - 1;
    }
    if (a >= size) return Fit::unsatisfiable;
    out = ByteRange{a, b};
    return Fit::ok;
  };
  std::optional<ByteRange> chosen;
  bool any = false, any_unsatisfiable = false;
  while (true) {
    auto comma = h.find(',');
    std::string_view t = trim(h.substr(0, comma));
    if (!t.empty()) {
      any = true;
      ByteRange r{};
      switch (one(t, r)) {
        case Fit::invalid: return std::nullopt;  // a malformed header is ignored as a whole
        case Fit::unsatisfiable: any_unsatisfiable = true; break;
        case Fit::ok:
          if (!chosen) chosen = r;
          break;
      }
    }
    if (comma == std::string_view::npos) break;
    h.remove_prefix(comma + 1);
  }
  if (!any) return std::nullopt;
  if (!chosen) unsatisfiable = any_unsatisfiable;
  return chosen;
}

std::string mime_type_of(const fs::path& file) {
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(file.c_str(), nullptr, 0, &uncertain);
  gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
  std::string out = mime ? mime : "application/octet-stream";
  g_free(mime);
  g_free(type);
  return out;
}

// The answer is read from the file a piece at a time as the previous piece goes out, never
// mapped: a mapping of a file that is truncated or rewritten in place while it is served
// (an export overwriting its output while the page plays it) raises SIGBUS and takes the
// whole application down. A read past the new end just comes up short.
constexpr std::size_t kChunk = 512 * 1024;

// One answer being written out: the open file and what of it is still to be sent. It lives
// as data on its message, so it goes when the message does; the file is closed as soon as
// the last piece is read, the message finishes or the client goes away.
struct Stream {
  SoupServerMessage* msg = nullptr;  // not owned: the stream is the message's
  int fd = -1;
  std::uint64_t next = 0;  // the next byte of the file to read
  std::uint64_t left = 0;  // bytes still to read

  ~Stream() { release(); }
  void release() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  // Queues the next piece. After the last one the body is complete. If the file ends early
  // (it shrank) or cannot be read, the answer stops there and the connection is closed after
  // it, so the client sees a short body instead of one made up to the promised length.
  void feed() {
    if (left == 0) return;
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    const std::size_t want = left < kChunk ? static_cast<std::size_t>(left) : kChunk;
    std::size_t got = 0;
    auto* buf = static_cast<guchar*>(g_malloc(want));
    while (fd >= 0 && got < want) {
      ssize_t n = ::pread(fd, buf + got, want - got, static_cast<off_t>(next + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got) soup_message_body_append_take(body, buf, got);
    else g_free(buf);
    next += got;
    left -= got;
    if (got < want) {
      soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
      left = 0;
    }
    if (left == 0) {
      release();
      soup_message_body_complete(body);
    }
  }

  static void on_wrote_chunk(SoupServerMessage*, gpointer self) { static_cast<Stream*>(self)->feed(); }
  static void on_done(SoupServerMessage*, gpointer self) { static_cast<Stream*>(self)->release(); }
};

// Streams bytes [start, start + length) of `fd` (which it takes over) as the body of `msg`.
void stream_body(SoupServerMessage* msg, int fd, std::uint64_t start, std::uint64_t length) {
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  soup_message_headers_set_content_length(soup_server_message_get_response_headers(msg),
                                          static_cast<goffset>(length));
  // Written pieces are dropped rather than kept, so at most one piece per answer is held.
  soup_message_body_set_accumulate(body, FALSE);
  if (length == 0) {
    ::close(fd);
    soup_message_body_complete(body);
    return;
  }
  auto* s = new Stream{msg, fd, start, length};
  g_object_set_data_full(G_OBJECT(msg), "homilux-asset-stream", s,
                         [](gpointer p) { delete static_cast<Stream*>(p); });
  g_signal_connect(msg, "wrote-chunk", G_CALLBACK(&Stream::on_wrote_chunk), s);
  g_signal_connect(msg, "finished", G_CALLBACK(&Stream::on_done), s);
  g_signal_connect(msg, "disconnected", G_CALLBACK(&Stream::on_done), s);
  s->feed();
}

}  // namespace

struct AssetServer::Impl {
  std::string origin;
  std::string token;
  std::uint16_t port = 0;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;

  // A granted file: where its path led at the grant, and which file that was (a path can be
  // made to lead elsewhere between any check of it and the open; the descriptor cannot).
  struct Grant {
    fs::path target;
    dev_t device = 0;
    ino_t inode = 0;
  };
  std::mutex mu;
  // The path as granted (and as the page will name it) → the file it resolved to then.
  std::map<std::string, Grant> granted;

  std::optional<Grant> resolve(const char* decoded_path);
  void serve(SoupServerMessage* msg);
  static void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
    static_cast<Impl*>(self)->serve(msg);
  }
};

// The granted file that a request path names, or none. libsoup hands the path over decoded
// and with dot segments already removed; the first segment must be the token, and the rest
// must name a granted file exactly: no empty, "." or ".." segment, no other spelling.
std::optional<AssetServer::Impl::Grant> AssetServer::Impl::resolve(const char* decoded_path) {
  std::string_view p(decoded_path ? decoded_path : "");
  const std::string prefix = "/" + token + "/";
  if (!p.starts_with(prefix)) return std::nullopt;
  std::string path(p.substr(prefix.size() - 1));
  if (path.find('\0') != std::string::npos) return std::nullopt;
  for (std::size_t start = 1; start <= path.size();) {
    auto end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string_view seg(path.data() + start, end - start);
    if (seg.empty() || seg == "." || seg == "..") return std::nullopt;
    start = end + 1;
  }
  Grant grant;
  {
    std::lock_guard lock(mu);
    auto it = granted.find(path);
    if (it == granted.end()) return std::nullopt;
    grant = it->second;
  }
  // A link swapped after the grant must not lead anywhere else.
  std::error_code ec;
  fs::path now = fs::canonical(path, ec);
  if (ec || now != grant.target || !files::is_regular_file(now)) return std::nullopt;
  return grant;
}

void AssetServer::Impl::serve(SoupServerMessage* msg) {
  SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
  SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
  // Every answer, refusals included, lets the page read it: a refusal the page cannot read
  // reaches it as a network error instead of its status.
  if (const char* o = soup_message_headers_get_one(in, "Origin"); o && origin == o) {
    soup_message_headers_replace(out, "Access-Control-Allow-Origin", o);
  }
  soup_message_headers_append(out, "Vary", "Origin");
  const char* method = soup_server_message_get_method(msg);
  if (std::string_view(method) != "GET" && std::string_view(method) != "HEAD") {
    soup_message_headers_append(out, "Allow", "GET, HEAD");
    soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
    return;
  }
  GUri* uri = soup_server_message_get_uri(msg);
  const char* path = g_uri_get_path(uri);
  std::string_view pv(path ? path : "");
  std::string expected_prefix = "/" + token + "/";
  if (!pv.starts_with(expected_prefix)) {
    soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
    return;
  }
  auto grant = resolve(path);
  if (!grant) {
    soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
    return;
  }
  const fs::path* file = &grant->target;
  // The resolved path had no links in it, but a folder on it can be swapped for a link between
  // that look and this open: what was opened must be the very file that was granted.
  int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != grant->device ||
      st.st_ino != grant->inode) {
    if (fd >= 0) ::close(fd);
    soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
    return;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);

  soup_message_headers_replace(out, "Accept-Ranges", "bytes");
  soup_message_headers_replace(out, "Cache-Control", "no-store");
  soup_message_headers_set_content_type(out, mime_type_of(*file).c_str(), nullptr);

  bool unsatisfiable = false;
  auto range = parse_range(soup_message_headers_get_one(in, "Range"), size, unsatisfiable);
  if (unsatisfiable) {
    ::close(fd);
    soup_message_headers_replace(out, "Content-Range", fmt::format("bytes */{}", size).c_str());
    soup_server_message_set_status(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE, nullptr);
    return;
  }
  std::uint64_t start = 0, length = size;
  if (range) {
    start = range->start;
    length = range->end - range->start + 1;
    soup_message_headers_set_content_range(out, static_cast<goffset>(range->start),
                                           static_cast<goffset>(range->end), static_cast<goffset>(size));
    soup_server_message_set_status(msg, SOUP_STATUS_PARTIAL_CONTENT, nullptr);
  } else {
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  }
  if (std::string_view(method) == "HEAD") {
    // The headers only: the length is the one a GET would send.
    ::close(fd);
    soup_message_headers_set_content_length(out, static_cast<goffset>(length));
    return;
  }
  stream_body(msg, fd, start, length);
}

AssetServer::AssetServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<AssetServer>> AssetServer::start(std::string page_origin) {
  auto impl = std::make_unique<Impl>();
  impl->origin = std::move(page_origin);
  impl->token = random_token();
  if (impl->token.empty()) return fail("no random token could be made");
  impl->context = g_main_context_new();
  impl->loop = g_main_loop_new(impl->context, FALSE);

  std::promise<Result<std::uint16_t>> started;
  auto ready = started.get_future();
  Impl* self = impl.get();
  impl->thread = std::thread([self, &started] {
    g_main_context_push_thread_default(self->context);
    SoupServer* server = soup_server_new("server-header", "Homilux", nullptr);
    soup_server_add_handler(server, nullptr, &Impl::on_request, self, nullptr);
    GError* error = nullptr;
    // Loopback only: nothing on the network may ask for the user's files.
    if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      started.set_value(fail(error ? error->message : "the asset server could not listen"));
      g_clear_error(&error);
      g_object_unref(server);
      g_main_context_pop_thread_default(self->context);
      return;
    }
    std::uint16_t port = 0;
    GSList* uris = soup_server_get_uris(server);
    if (uris) port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    started.set_value(port);
    g_main_loop_run(self->loop);
    soup_server_disconnect(server);
    g_object_unref(server);
    g_main_context_pop_thread_default(self->context);
  });
  auto port = ready.get();
  if (!port) {
    impl->thread.join();
    g_main_loop_unref(impl->loop);
    g_main_context_unref(impl->context);
    return fail(fmt::format("The asset server did not start: {}", port.error()));
  }
  impl->port = *port;
  return std::unique_ptr<AssetServer>(new AssetServer(std::move(impl)));
}

AssetServer::~AssetServer() {
  g_main_context_invoke(
      impl_->context, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop);
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

Status AssetServer::allow(const fs::path& file) {
  if (!file.is_absolute()) return fail("the path is not absolute");
  std::error_code ec;
  fs::path target = fs::canonical(file, ec);
  if (ec) return fail(ec.message());
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("it is not a file");
  std::lock_guard lock(impl_->mu);
  // Granting again takes the file now there (a proxy rebuilt under its old name).
  impl_->granted[file.string()] = Impl::Grant{target, st.st_dev, st.st_ino};
  return ok();
}

std::string AssetServer::base_url() const { return fmt::format("http://127.0.0.1:{}/{}", impl_->port, impl_->token); }

std::string AssetServer::url_for(const fs::path& file) const {
  std::string url = base_url();
  for (unsigned char c : file.string()) {
    if (c == '/' || unreserved(c)) url += static_cast<char>(c);
    else url += fmt::format("%{:02X}", c);
  }
  return url;
}

std::uint16_t AssetServer::port() const { return impl_->port; }
const std::string& AssetServer::token() const { return impl_->token; }

}  // namespace hx::shell
