// The asset server: granted files over HTTP on 127.0.0.1 with byte ranges; everything else
// refused. Requests are written by hand on a raw socket so that paths reach the server
// exactly as written (no client-side clean-up of "..", "%2F" or "//").

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "shell/asset_server.h"
#include "support.h"

namespace hx {
namespace {

namespace fs = std::filesystem;

struct Response {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// Connects and sends a request; the socket is the caller's to read and close.
int send_request(std::uint16_t port, const std::string& method, const std::string& target,
                 const std::string& extra_headers = "") {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  timeval patience{10, 0};  // a server that stops answering fails the test instead of hanging it
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                    extra_headers + "\r\n";
  EXPECT_EQ(write(s, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  return s;
}

// Fills in status and headers from a response head (without the blank line).
void parse_head(const std::string& head, Response& r) {
  r.status = std::stoi(head.substr(head.find(' ') + 1, 3));
  for (std::size_t pos = head.find("\r\n"); pos != std::string::npos;) {
    auto next = head.find("\r\n", pos + 2);
    std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    r.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    pos = next;
  }
}

// Reads up to the end of the response head; whatever body came with it is left in `r.body`.
bool read_head(int s, Response& r) {
  std::string raw;
  char buf[4096];
  for (ssize_t n; raw.find("\r\n\r\n") == std::string::npos && (n = read(s, buf, sizeof buf)) > 0;) raw.append(buf, n);
  auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  parse_head(raw.substr(0, end), r);
  r.body = raw.substr(end + 4);
  return true;
}

Response request(std::uint16_t port, const std::string& method, const std::string& target,
                 const std::string& extra_headers = "") {
  int s = send_request(port, method, target, extra_headers);
  std::string raw;
  char buf[65536];
  for (ssize_t n; (n = read(s, buf, sizeof buf)) > 0;) raw.append(buf, n);
  close(s);
  Response r;
  auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  parse_head(raw.substr(0, end), r);
  r.body = raw.substr(end + 4);
  return r;
}

// How many descriptors of this process have `file` open.
int open_descriptors_of(const fs::path& file) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    fs::path target = fs::read_symlink(e.path(), ec);
    if (!ec && (target == file || target.string() == file.string() + " (deleted)")) ++n;
  }
  return n;
}

// How many sockets this process has open.
int open_sockets() {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    if (fs::read_symlink(e.path(), ec).string().starts_with("socket:")) ++n;
  }
  return n;
}

// The resident memory of this process, in KiB.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

class AssetServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = shell::AssetServer::start("homilux://app");
    ASSERT_TRUE(s) << s.error();
    server = std::move(*s);
    for (int i = 0; i < 1000; ++i) content += static_cast<char>('a' + i % 26);
    video = test::write_file(dir / "sermon.mp4", content);
    test::write_file(dir / "secret.txt", "not for the page");
  }
  // The URL path (after the port) of a file.
  std::string target(const fs::path& p) const { return server->url_for(p).substr(server->base_url().find('/', 7)); }
  std::string prefix() const { return "/" + server->token(); }

  test::TempDir dir{"homilux-assets"};
  std::unique_ptr<shell::AssetServer> server;
  std::string content;
  fs::path video;
};

TEST_F(AssetServerTest, ServesLoopbackOnlyWithTokenInEveryUrl) {
  EXPECT_EQ(server->base_url(), "http://127.0.0.1:" + std::to_string(server->port()) + "/" + server->token());
  EXPECT_GE(server->token().size(), 32u);
  auto other = shell::AssetServer::start("homilux://app");
  ASSERT_TRUE(other);
  EXPECT_NE((*other)->token(), server->token());
}

TEST_F(AssetServerTest, GrantedFileWithRanges) {
  ASSERT_TRUE(server->allow(video));
  struct Case {
    std::string range;  // "" = no Range header
    int status;
    std::string content_range;
    std::size_t start, length;
  } cases[] = {
      {"", 200, "", 0, 1000},
      {"bytes=0-9", 206, "bytes 0-9/1000", 0, 10},
      {"bytes=990-", 206, "bytes 990-999/1000", 990, 10},
      {"bytes=0-", 206, "bytes 0-999/1000", 0, 1000},  // open-ended: the whole rest, never capped
      {"bytes=-5", 206, "bytes 995-999/1000", 995, 5},
      {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=10-5000", 206, "bytes 10-999/1000", 10, 990},
      {"bytes=999-999", 206, "bytes 999-999/1000", 999, 1},
      {"bytes=1000-", 416, "bytes */1000", 0, 0},
      {"bytes=5000-6000", 416, "bytes */1000", 0, 0},
      {"bytes=-0", 416, "bytes */1000", 0, 0},
      {"bytes=9-3", 200, "", 0, 1000},        // not a valid range: ignored
      {"items=0-9", 200, "", 0, 1000},
  };
  for (const auto& c : cases) {
    Response r = request(server->port(), "GET", target(video), c.range.empty() ? "" : "Range: " + c.range + "\r\n");
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.headers["content-range"], c.content_range) << c.range;
    if (c.status != 416) {
      EXPECT_EQ(r.body, content.substr(c.start, c.length)) << c.range;
      EXPECT_EQ(r.headers["content-type"], "video/mp4") << c.range;
      EXPECT_EQ(r.headers["accept-ranges"], "bytes") << c.range;
    }
  }
  // Several ranges: the first one that can be met is answered on its own.
  Response multi = request(server->port(), "GET", target(video), "Range: bytes=0-1,4-5\r\n");
  EXPECT_EQ(multi.status, 206);
  EXPECT_EQ(multi.headers["content-range"], "bytes 0-1/1000");
  EXPECT_EQ(multi.headers["content-type"], "video/mp4");
  EXPECT_EQ(multi.body, "ab");
  Response later = request(server->port(), "GET", target(video), "Range: bytes=5000-, 4-5\r\n");
  EXPECT_EQ(later.status, 206);
  EXPECT_EQ(later.headers["content-range"], "bytes 4-5/1000");
  EXPECT_EQ(later.body, "ef");
  Response none = request(server->port(), "GET", target(video), "Range: bytes=5000-,1000-1001\r\n");
  EXPECT_EQ(none.status, 416);
  EXPECT_EQ(none.headers["content-range"], "bytes */1000");
  Response bad = request(server->port(), "GET", target(video), "Range: bytes=0-1,x-5\r\n");
  EXPECT_EQ(bad.status, 200);
  EXPECT_EQ(bad.body, content);
  Response head = request(server->port(), "HEAD", target(video));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], "1000");
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(request(server->port(), "POST", target(video)).status, 405);
}

TEST_F(AssetServerTest, BigFileRangesRunToTheEnd) {
  // Sparse, so the test costs no disk; the server must not read it whole.
  const std::uint64_t size = 5ull << 30;
  fs::path big = dir / "big.mov";
  test::write_file(big, "");
  fs::resize_file(big, size);
  ASSERT_TRUE(server->allow(big));
  Response r = request(server->port(), "HEAD", target(big), "Range: bytes=1000-\r\n");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.headers["content-range"], "bytes 1000-" + std::to_string(size - 1) + "/" + std::to_string(size));
  EXPECT_EQ(r.headers["content-length"], std::to_string(size - 1000));
  Response tail = request(server->port(), "GET", target(big), "Range: bytes=-16\r\n");
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, std::string(16, '\0'));
}

TEST_F(AssetServerTest, LongAnswersArriveWhole) {
  // Longer than several of the pieces the server reads at a time, and not a multiple of one.
  std::string data(3 * 1024 * 1024 + 12345, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
  fs::path file = test::write_file(dir / "long.mp4", data);
  ASSERT_TRUE(server->allow(file));
  EXPECT_EQ(request(server->port(), "GET", target(file)).body, data);
  struct Case {
    std::string range;
    std::size_t start, length;
  } cases[] = {
      {"bytes=0-", 0, data.size()},
      {"bytes=1000-", 1000, data.size() - 1000},
      {"bytes=524287-1048577", 524287, 524291},
      {"bytes=-700000", data.size() - 700000, 700000},
  };
  for (const auto& c : cases) {
    Response r = request(server->port(), "GET", target(file), "Range: " + c.range + "\r\n");
    EXPECT_EQ(r.status, 206) << c.range;
    EXPECT_EQ(r.headers["content-length"], std::to_string(c.length)) << c.range;
    EXPECT_TRUE(r.body == data.substr(c.start, c.length)) << c.range << ": " << r.body.size() << " bytes";
  }
  EXPECT_TRUE(eventually([&] { return open_descriptors_of(file) == 0; }));

  // One connection, two answers after each other: the first ends exactly where it said.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server->port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string both = "GET " + target(file) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=5-\r\n\r\n" +
                     "GET " + target(file) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-9\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(write(s, both.data(), both.size()), static_cast<ssize_t>(both.size()));
  std::string raw;
  char buf[65536];
  for (ssize_t n; (n = read(s, buf, sizeof buf)) > 0;) raw.append(buf, n);
  close(s);
  auto end = raw.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  Response one, two;
  parse_head(raw.substr(0, end), one);
  EXPECT_EQ(one.status, 206);
  ASSERT_GE(raw.size(), end + 4 + data.size() - 5);
  EXPECT_TRUE(raw.compare(end + 4, data.size() - 5, data, 5) == 0);
  std::string rest = raw.substr(end + 4 + data.size() - 5);
  auto end2 = rest.find("\r\n\r\n");
  ASSERT_NE(end2, std::string::npos);
  parse_head(rest.substr(0, end2), two);
  EXPECT_EQ(two.status, 206);
  EXPECT_EQ(two.headers["content-range"], "bytes 0-9/" + std::to_string(data.size()));
  EXPECT_EQ(rest.substr(end2 + 4), data.substr(0, 10));
}

TEST_F(AssetServerTest, EmptyFile) {
  fs::path empty = test::write_file(dir / "empty.mp4", "");
  ASSERT_TRUE(server->allow(empty));
  Response r = request(server->port(), "GET", target(empty));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-length"], "0");
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(request(server->port(), "GET", target(empty), "Range: bytes=0-\r\n").status, 416);
  EXPECT_EQ(request(server->port(), "HEAD", target(empty)).headers["content-length"], "0");
}

TEST_F(AssetServerTest, FileCutShortWhileServedEndsTheAnswerNotTheProcess) {
  // An export overwriting its output while the page plays it: the file shrinks under a long
  // open-ended read. The answer stops short and the connection closes; nothing else happens.
  const std::uint64_t size = 256ull << 20;
  fs::path file = dir / "rendering.mp4";
  test::write_file(file, "");
  fs::resize_file(file, size);
  ASSERT_TRUE(server->allow(file));
  ASSERT_TRUE(server->allow(video));
  int s = send_request(server->port(), "GET", target(file), "Range: bytes=0-\r\n");
  Response r;
  ASSERT_TRUE(read_head(s, r));
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.headers["content-length"], std::to_string(size));
  std::uint64_t received = r.body.size();
  char buf[65536];
  while (received < (1u << 20)) {
    ssize_t n = read(s, buf, sizeof buf);
    ASSERT_GT(n, 0);
    received += static_cast<std::uint64_t>(n);
  }
  EXPECT_EQ(open_descriptors_of(file), 1);  // read from an open file, a piece at a time
  fs::resize_file(file, 2u << 20);
  ssize_t n = 0;
  while ((n = read(s, buf, sizeof buf)) > 0) received += static_cast<std::uint64_t>(n);
  EXPECT_EQ(n, 0) << "the connection should be closed, not left hanging";
  EXPECT_LT(received, size);
  close(s);
  EXPECT_TRUE(eventually([&] { return open_descriptors_of(file) == 0; }));

  // The server goes on answering, the shorter file included.
  EXPECT_EQ(request(server->port(), "GET", target(video)).body, content);
  Response after = request(server->port(), "GET", target(file), "Range: bytes=0-\r\n");
  EXPECT_EQ(after.status, 206);
  EXPECT_EQ(after.headers["content-range"], "bytes 0-2097151/2097152");
  EXPECT_EQ(after.body.size(), 2u << 20);
}

TEST_F(AssetServerTest, HugeOpenEndedRangeIsStreamedInBoundedMemory) {
  const std::uint64_t size = 5ull << 30;
  fs::path big = dir / "service.mov";
  test::write_file(big, "");
  fs::resize_file(big, size);
  ASSERT_TRUE(server->allow(big));
  ASSERT_TRUE(server->allow(video));
  const int sockets = open_sockets();
  const long before = resident_kib();
  int s = send_request(server->port(), "GET", target(big), "Range: bytes=0-\r\n");
  Response r;
  ASSERT_TRUE(read_head(s, r));
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.headers["content-range"], "bytes 0-" + std::to_string(size - 1) + "/" + std::to_string(size));
  EXPECT_EQ(r.headers["content-length"], std::to_string(size));
  std::uint64_t received = r.body.size();
  bool zeros = r.body == std::string(r.body.size(), '\0');
  std::vector<char> buf(1 << 16);
  while (received < (16u << 20)) {
    ssize_t n = read(s, buf.data(), buf.size());
    ASSERT_GT(n, 0);
    zeros = zeros && std::all_of(buf.begin(), buf.begin() + n, [](char c) { return c == 0; });
    received += static_cast<std::uint64_t>(n);
  }
  EXPECT_TRUE(zeros);
  const long during = resident_kib();
  RecordProperty("resident_growth_kib", std::to_string(during - before));
  EXPECT_LT(during - before, 32 * 1024) << "resident memory grew from " << before << " KiB to " << during << " KiB";
  // The page goes away mid-way: the server lets go of the file.
  close(s);
  EXPECT_TRUE(eventually([&] { return open_descriptors_of(big) == 0; }));
  EXPECT_TRUE(eventually([&] { return open_sockets() == sockets; })) << open_sockets() << " sockets, not " << sockets;
  EXPECT_EQ(request(server->port(), "GET", target(video)).body, content);
}

TEST_F(AssetServerTest, RefusesWhatWasNotGranted) {
  ASSERT_TRUE(server->allow(video));
  fs::create_directories(dir / "sub");
  const std::string d = target(dir.path());
  const std::string wrong_token = "/" + std::string(server->token().size(), '0');
  // Every one of these tries to reach something outside the scope; each must be refused
  // (403 for a missing or wrong token, 404 or libsoup's own 400 otherwise) and leak nothing.
  struct Case {
    std::string target;
    int status;
  } cases[] = {
      {target(dir / "secret.txt"), 404},                              // never granted
      {target(dir.path()), 404},                                      // the folder of a granted file
      {wrong_token + video.string(), 403},                            // another token
      {video.string(), 403},                                          // no token
      {"/" + server->token(), 403},
      {"/" + server->token() + "/", 404},
      {"/" + server->token().substr(1) + video.string(), 403},
      {d + "/sub/../secret.txt", 404},                                // dot segments
      {d + "/sub/%2e%2e/secret.txt", 404},                            // encoded dot segments
      {d + "/sub/%2E%2E/%2E%2E/%2E%2E/%2E%2E/%2E%2E/etc/passwd", 403},
      {d + "%2Fsecret.txt", 404},                                     // an encoded slash
      {d + "/sub%2F..%2Fsecret.txt", 400},
      {d + "//secret.txt", 404},
      {d + "/sermon.mp4%00", 400},                                    // a NUL
      {d + "/sermon.mp4%zz", 400},                                    // a broken escape
      {prefix() + "/etc/passwd", 404},
      {prefix() + "/../etc/passwd", 403},
      {prefix() + "%2F..%2F..%2Fetc%2Fpasswd", 400},
  };
  for (const auto& c : cases) {
    Response r = request(server->port(), "GET", c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body.find("not for the page"), std::string::npos) << c.target;
    EXPECT_EQ(r.body.find("root:"), std::string::npos) << c.target;
  }
}

TEST_F(AssetServerTest, LinksCannotLeadElsewhere) {
  fs::path link = dir / "clip.mp4";
  fs::create_symlink(video, link);
  ASSERT_TRUE(server->allow(link));
  EXPECT_EQ(request(server->port(), "GET", target(link)).body, content);
  // A path that only reaches the granted file through another name is not granted.
  fs::create_directory_symlink(dir.path(), dir / "alias");
  EXPECT_EQ(request(server->port(), "GET", target(dir / "alias" / "clip.mp4")).status, 404);
  // The link swapped after the grant: its new target is not served.
  fs::remove(link);
  fs::create_symlink(dir / "secret.txt", link);
  Response r = request(server->port(), "GET", target(link));
  EXPECT_EQ(r.status, 404);
  EXPECT_TRUE(r.body.find("not for the page") == std::string::npos);
}

// A folder on the granted path swapped back and forth with a link to a folder holding a file of
// the same name: whenever the swap lands between the server's look at the path and its open,
// the open reaches the other file. It must never be served.
TEST_F(AssetServerTest, AFolderSwappedForALinkCannotLeadElsewhere) {
  fs::path granted = test::write_file(dir / "media" / "sermon.mp4", content);
  test::write_file(dir / "elsewhere" / "sermon.mp4", "never granted, never served");
  fs::create_directory_symlink(dir / "elsewhere", dir / "swap");
  ASSERT_TRUE(server->allow(granted));
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) renameat2(AT_FDCWD, (dir / "media").c_str(), AT_FDCWD, (dir / "swap").c_str(), RENAME_EXCHANGE);
  });
  int served = 0, refused = 0, leaked = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; i < 4000 && std::chrono::steady_clock::now() < until; ++i) {
    Response r = request(server->port(), "GET", target(granted));
    if (r.body.find("never granted") != std::string::npos) ++leaked;
    else if (r.status == 200 && r.body == content) ++served;
    else if (r.status == 404) ++refused;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(leaked, 0) << served << " served, " << refused << " refused";
  EXPECT_GT(served, 0);
  // Put back where it was granted, the file is served again.
  if (fs::is_symlink(dir / "media")) renameat2(AT_FDCWD, (dir / "media").c_str(), AT_FDCWD, (dir / "swap").c_str(), RENAME_EXCHANGE);
  EXPECT_EQ(request(server->port(), "GET", target(granted)).body, content);
}

TEST_F(AssetServerTest, GrantsAreOneExactFileEach) {
  fs::path other = test::write_file(dir / "Sermon #2 — ünïcode & space.webm", "second file");
  fs::path third = test::write_file(dir / "third.mp4", "third");
  fs::path percent = test::write_file(dir / "50% off?.mp4", "percent");
  ASSERT_TRUE(server->allow(video));
  ASSERT_TRUE(server->allow(other));
  ASSERT_TRUE(server->allow(other));  // again: harmless
  EXPECT_EQ(request(server->port(), "GET", target(video)).body, content);
  Response r = request(server->port(), "GET", target(other));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "second file");
  EXPECT_EQ(r.headers["content-type"], "video/webm");
  EXPECT_EQ(request(server->port(), "GET", target(third)).status, 404);
  ASSERT_TRUE(server->allow(percent));
  EXPECT_EQ(request(server->port(), "GET", target(percent)).body, "percent");

  EXPECT_FALSE(server->allow("relative/path.mp4"));
  EXPECT_FALSE(server->allow(dir / "missing.mp4"));
  EXPECT_FALSE(server->allow(dir.path()));
}

TEST_F(AssetServerTest, OnlyThePageOriginMayReadFromScripts) {
  ASSERT_TRUE(server->allow(video));
  // Answers and refusals alike: the page reads the status of each.
  struct Case {
    std::string method, target, headers;
    int status;
  } cases[] = {
      {"GET", target(video), "", 200},
      {"GET", target(video), "Range: bytes=10-19\r\n", 206},
      {"HEAD", target(video), "", 200},
      {"GET", target(dir / "secret.txt"), "", 404},
      {"GET", video.string(), "", 403},
      {"POST", target(video), "Content-Length: 0\r\n", 405},
      {"GET", target(video), "Range: bytes=5000-\r\n", 416},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.headers);
    Response page = request(server->port(), c.method, c.target, c.headers + "Origin: homilux://app\r\n");
    EXPECT_EQ(page.status, c.status);
    EXPECT_EQ(page.headers["access-control-allow-origin"], "homilux://app");
    Response other = request(server->port(), c.method, c.target, c.headers + "Origin: http://evil.example\r\n");
    EXPECT_EQ(other.status, c.status);
    EXPECT_EQ(other.headers.count("access-control-allow-origin"), 0u);
  }
}

}  // namespace
}  // namespace hx
