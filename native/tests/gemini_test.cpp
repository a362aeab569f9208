// The Gemini client against a stand-in server on 127.0.0.1, cloud transcription of real
// generated audio, and the title and blog-post commands.

#include "gemini.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <regex>
#include <set>
#include <thread>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "ffmpeg.h"
#include "proc.h"
#include "gemini_server.h"
#include "support.h"
#include "util/codec.h"

namespace hx {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKey = "test-key-5c1e9a";

// A socket listening on a free loopback port: the kernel completes each handshake, and nothing
// is read until the test accepts. A receive window, when given, is taken on by the accepted
// connection. Null when the socket cannot be had.
std::optional<std::pair<int, int>> loopback_listener(int receive_window = 0) {
  // Blocking IPv4 stream socket. It is never accepted on in the silent-server test, so connections
  // sit completed in the backlog.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::nullopt;
  // Set on the listener before bind and listen, because an accepted connection inherits the
  // listening socket's buffer size. Zero leaves the kernel default in place.
  if (receive_window) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_window, sizeof receive_window);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // sin_port stays zero, so bind picks a free port. getsockname below reads that port back into
  // addr.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Any failing step closes the descriptor, so a null result never leaks a socket.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return std::nullopt;
  }
  // The port is converted to host order. The caller owns the descriptor and must close it.
  return std::pair{fd, int(ntohs(addr.sin_port))};
}

// The fixture is built with kKey. Tests that need no key at all clear GEMINI_API_KEY themselves
// through a ScopedEnv.
class GeminiTest : public test::KeyedHomeTest {
 protected:
  GeminiTest() : KeyedHomeTest(kKey) {}
  // The scratch folder the app's cloud commands use. Tests expect it to be empty after each
  // command, or not to exist at all when no key is set.
  fs::path audio() const { return home_.cache() / "audio"; }
  // Files other than the chunk or request files would not belong in the scratch folder either.
  static std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code overload turns a missing folder into an empty list instead of an exception,
    // so "no folder" passes the same checks as "empty folder".
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    return out;
  }
  // The argument list of the curl that carried a request: fixed, and without the key.
  static void expect_curl_args(const test::Recorded& r, const fs::path& scratch, const std::string& url) {
    // Exactly one curl run is recorded for each request. A retry or a second process would show up
    // here.
    ASSERT_EQ(r.curl_argv.size(), 1u) << "curl was not seen running";
    const auto& argv = r.curl_argv[0];
    // 16 fixed arguments, then the @file holding the body, then the URL.
    ASSERT_EQ(argv.size(), 18u);
    std::vector<std::string> fixed(argv.begin(), argv.begin() + 16);
    // -q first, so no ~/.curlrc is read; no globbing of the address; bounded connection and
    // whole request (the stall limit is kept by the caller, reading the meter); then the
    // request itself.
    EXPECT_EQ(fixed, (std::vector<std::string>{proc::kCurl, "-q", "--globoff", "-N", "--connect-timeout", "30",
                                               "--max-time", "1800", "--progress-meter", "-X", "POST", "-H",
                                               "Content-Type: application/json", "-H", "@-", "--data-binary"}));
    // The body is read from a file named after the process id plus a counter, inside the scratch
    // folder. "-H @-" makes curl read the headers, and with them the key, from standard input,
    // which is why no argument ever carries the key.
    EXPECT_TRUE(std::regex_match(argv[16], std::regex("@" + scratch.string() + "/request_" +
                                                      std::to_string(getpid()) + "_[0-9]+\\.json")))
        << argv[16];
    // The URL is always the last argument, after --data-binary and its file.
    EXPECT_EQ(argv[17], url);
    // This check also covers the URL, so the key must never go into a query string.
    for (const auto& a : argv) EXPECT_EQ(a.find(kKey), std::string::npos) << a;
  }
};

// Fields are minutes and seconds, or hours, minutes and seconds. "12:05" is 12*60+5 = 725, and
// "1:02:03" is 3600+120+3 = 3723. No field is capped: "1:75" is 60+75 = 135. Exponents ("1e1" is
// 10) and spaces around fields are accepted, and so is a signed zero in a later field ("1:-0" is
// 60). A leading minus, an empty field, letters, "inf" and hex are all rejected.
TEST(ParseTimestamp, Forms) {
  struct Case {
    const char* text;
    // nullopt marks text that must be rejected.
    std::optional<double> seconds;
  } cases[] = {
      {" 12:05 ", 725},   {"1:02:03", 3723}, {"42", 42},        {"-1:00", std::nullopt}, {"", std::nullopt},
      {"   ", std::nullopt}, {"1::2", std::nullopt}, {"ab:10", std::nullopt}, {"00:05.250", 5.25}, {"1:75", 135},
      {"1e1", 10},        {" 1 : 30 ", 90},  {"+5", 5},         {"1:-0", 60},            {"5:", std::nullopt},
      {"inf", std::nullopt}, {"0x10", std::nullopt},
  };
  // The text is printed between quotes, so cases made only of spaces stay visible in a failure.
  for (const auto& c : cases) EXPECT_EQ(gemini::parse_timestamp(c.text), c.seconds) << '"' << c.text << '"';
}

TEST(WriteBody, KeysInByteOrderAndUtf8Unescaped) {
  Json body = {{"generationConfig", {{"b", 1}, {"a", 2}}},
               {"contents", Json::array({Json{{"mime_type", "x"}, {"data", "caf\u00e9 \u2014"}}})},
               {"Z", nullptr}};
  EXPECT_EQ(gemini::write_body(body),
            "{\"Z\":null,\"contents\":[{\"data\":\"caf\u00e9 \u2014\",\"mime_type\":\"x\"}],"
            "\"generationConfig\":{\"a\":2,\"b\":1}}");
}

TEST(Prompts, TranscriptionPromptIsExact) {
  // size() counts bytes, so each em dash in the prompt counts as three.
  EXPECT_EQ(gemini::kTranscribePrompt.size(), 665u);
  // The search starts at the last byte, so this only checks that the prompt does not end in a line
  // feed.
  EXPECT_EQ(gemini::kTranscribePrompt.find('\n', gemini::kTranscribePrompt.size() - 1), std::string_view::npos);
  EXPECT_NE(gemini::kTranscribePrompt.find("clause \u2014 keep"), std::string_view::npos);
}

// Quotes, asterisks, hashes and surrounding whitespace come off both ends. An apostrophe inside a
// word stays, a trailing one does not, and curly quotes are left alone. Line feeds just inside a
// pair of straight quotes survive. Text made only of these marks becomes empty.
TEST(CleanTitle, StripsWrappingMarksOnly) {
  struct Case {
    const char* answer;
    const char* title;
  } cases[] = {
      {"**Grace Upon Grace**\n", "Grace Upon Grace"},
      {"# Grace Upon Grace", "Grace Upon Grace"},
      {"'Grace Upon Grace'", "Grace Upon Grace"},
      {"\"Grace Upon Grace\"", "Grace Upon Grace"},
      {"The Builders'", "The Builders"},
      {"God's Grace", "God's Grace"},
      {"\u201cGrace\u201d", "\u201cGrace\u201d"},
      {"\"\nGrace\n\"", "\nGrace\n"},
      {" \"'*# \n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(gemini::clean_title(c.answer), c.title) << c.answer;
}

// Each case scripts one reply and expects exactly one request. The request's path, headers, exact
// body and curl arguments are checked every time, and so is an empty scratch folder.
TEST_F(GeminiTest, RequestTextReadsEveryKindOfReply) {
  test::GeminiServer server;
  test::TempDir scratch;
  const std::string two_parts =
      R"({"candidates":[{"content":{"parts":[{"text":"A"},{"text":"B"}]}}]})";
  struct Case {
    test::Reply reply;
    bool ok;
    std::string text;
  } cases[] = {
      {test::answer_text("The answer \u2014 caf\u00e9"), true, "The answer \u2014 caf\u00e9"},
      {{200, two_parts}, true, "A"},
      {{200, R"({"candidates":[{"content":{"parts":[{"inlineData":{}},{"text":""},{"text":"B"}]}}]})"}, true, ""},
      {{400, R"({"error":{"code":400,"message":"API key not valid."},"candidates":[]})"}, false,
       "Gemini refused the request: API key not valid."},
      {{200, R"({"candidates":[{"finishReason":"SAFETY"}]})"}, false, "Gemini declined this content"},
      {{200, R"({"candidates":[{"content":{"parts":[{}]},"finishReason":"SAFETY"}]})"}, false,
       "Gemini declined this content"},
      {{200, R"({"candidates":[{"content":{},"finishReason":"MAX_TOKENS"}]})"}, false,
       "The reply was too long for one Gemini response"},
      {{200, R"({"candidates":[{"content":{"parts":null},"finishReason":"STOP"}]})"}, false,
       "Gemini returned an empty reply"},
      {{200, R"({"candidates":[]})"}, false, "Gemini returned no answer"},
      {{200, R"({"usageMetadata":{}})"}, false, "Gemini returned no answer"},
      {{502, "<html><body>Bad Gateway</body></html>", "text/html"}, false,
       "The Gemini API sent a reply this build could not read"},
      {{200, R"({"candidates":[{"content":{"parts":[{"text":5}]}}]})"}, false,
       "The Gemini API sent a reply this build could not read"},
      {{200, R"({"candidates":[]} trailing)"}, false, "The Gemini API sent a reply this build could not read"},
  };
  // The input body is built with keys already in order. expected_body is the exact text the server
  // must receive, with é sent as raw UTF-8.
  const Json body = {{"contents", Json::array({Json{{"parts", Json::array({Json{{"text", "Hi \u00e9"}}})}}})},
                     {"generationConfig", {{"responseMimeType", "application/json"}}}};
  const std::string expected_body =
      "{\"contents\":[{\"parts\":[{\"text\":\"Hi \u00e9\"}]}],\"generationConfig\":{\"responseMimeType\":"
      "\"application/json\"}}";
  // Running count of requests, so each case has to add exactly one.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    server.script({c.reply});
    auto r = gemini::request_text(scratch.path(), "gemini-2.5-flash", kKey, body);
    // On failure, prints the reply body along with what came back.
    ASSERT_EQ(r.ok(), c.ok) << c.reply.body << " -> " << (r ? *r : r.error());
    EXPECT_EQ(r ? *r : r.error(), c.text);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), ++seen);
    const auto& req = reqs.back();
    // The model name goes into the path, followed by ":generateContent".
    EXPECT_EQ(req.path, "/v1beta/models/gemini-2.5-flash:generateContent");
    // The key reaches the server as the x-goog-api-key header, even though no curl argument
    // contains it.
    EXPECT_EQ(req.headers.value("x-goog-api-key", ""), kKey);
    EXPECT_EQ(req.headers.value("content-type", ""), "application/json");
    EXPECT_EQ(req.body, expected_body);
    // server.base() already ends in the models folder, so only "/model:generateContent" is
    // appended.
    expect_curl_args(req, scratch.path(), server.base() + "/gemini-2.5-flash:generateContent");
    // The request file is removed after every kind of reply, failures included.
    EXPECT_TRUE(leftovers(scratch.path()).empty());
  }
}

TEST_F(GeminiTest, UnreachableServerGivesCurlsOwnErrorLine) {
  // Points requests at a port nothing listens on, for as long as the ScopedEnv is alive.
  test::ScopedEnv base("HOMILUX_GEMINI_API_BASE",
                       "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/v1beta/models");
  test::TempDir scratch;
  auto r = gemini::request_text(scratch.path(), "m", kKey, Json::object());
  ASSERT_FALSE(r.ok());
  // curl's exit code 7 is its failure to connect. Curl's own error line is passed on after the
  // fixed prefix.
  EXPECT_TRUE(r.error().starts_with("The Gemini request failed: curl: (7) ")) << r.error();
  EXPECT_EQ(r.error().back(), 'r') << "trimmed: " << r.error();  // "...Couldn't connect to server"
  EXPECT_TRUE(leftovers(scratch.path()).empty());
}

// A ~/.curlrc asking for verbose output and a trace must not put the key header anywhere.
TEST_F(GeminiTest, UserCurlConfigurationIsNotRead) {
  // Where the trace would be written if the ~/.curlrc below were read.
  const auto trace = home_.home() / "trace.txt";
  // Both options would print the request headers, and with them the key header, if curl read this
  // file.
  test::write_file(home_.home() / ".curlrc", "verbose\ntrace-ascii \"" + trace.string() + "\"\n");
  test::TempDir scratch;
  // The failing path and the answering path are both run against the same ~/.curlrc.
  for (bool reachable : {false, true}) {
    std::optional<test::GeminiServer> server;
    std::optional<test::ScopedEnv> base;
    // Reachable runs use the scripted server. Unreachable runs point the base address at a closed
    // port instead.
    if (reachable) server.emplace();
    else
      base.emplace("HOMILUX_GEMINI_API_BASE",
                   "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/v1beta/models");
    auto r = gemini::request_text(scratch.path(), "m", kKey, Json::object());
    // The base address is restored straight after the call, before any check can end the
    // iteration.
    base.reset();
    EXPECT_EQ(r.ok(), reachable) << (r ? *r : r.error());
    if (!r) {
      // A failure message must carry neither the key nor the header name, either of which verbose
      // output would print.
      EXPECT_EQ(r.error().find(kKey), std::string::npos) << r.error();
      EXPECT_EQ(r.error().find("x-goog-api-key"), std::string::npos) << r.error();
    }
    // A trace file appearing at all means the ~/.curlrc was read.
    EXPECT_FALSE(fs::exists(trace)) << "reachable: " << reachable;
  }
}

// A server that takes the connection and never answers: the request ends in bounded time,
// says so, and leaves no request file behind.
TEST_F(GeminiTest, SilentServerEndsTheRequest) {
  // The kernel completes the connection, but nothing is ever accepted or read, so no reply byte
  // ever comes back.
  auto listener = loopback_listener();  // nobody ever reads
  ASSERT_TRUE(listener);
  auto [fd, port] = *listener;
  std::optional<test::ScopedEnv> base, stall;
  base.emplace("HOMILUX_GEMINI_API_BASE", fmt::format("http://127.0.0.1:{}/v1beta/models", port));
  // A two-second stall limit, so the test ends long before curl's own limits would.
  stall.emplace("HOMILUX_GEMINI_STALL_SECONDS", "2");
  test::TempDir scratch;
  auto began = std::chrono::steady_clock::now();
  // A 200,000-byte body, built from one repeated letter.
  auto r = gemini::request_text(scratch.path(), "m", kKey, Json{{"contents", std::string(200000, 'a')}});
  auto took = std::chrono::steady_clock::now() - began;
  stall.reset();
  base.reset();
  // The listener is closed before the checks, because a failing ASSERT returns early and would
  // otherwise leave the descriptor open.
  close(fd);
  ASSERT_FALSE(r.ok());
  // Given up by the clock once nothing has moved for the limit, not some seconds later.
  EXPECT_EQ(r.error(), "The Gemini request failed: the Gemini API did not answer in time (no byte moved for 2 seconds)");
  EXPECT_GE(took, std::chrono::seconds(2));
  // Far below the 1800-second whole-request limit, so the stall clock and not curl ended the
  // request.
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_TRUE(leftovers(scratch.path()).empty());
}

// A server that answers two bytes a second for ever moves bytes all the time, so only the
// limit on the whole request ends it.
TEST_F(GeminiTest, TricklingServerEndsTheRequest) {
  auto listener = loopback_listener();
  ASSERT_TRUE(listener);
  auto [fd, port] = *listener;
  std::atomic<bool> stop{false};
  // Accepts once, sends headers promising 100,000 bytes, then writes one space every half second
  // until told to stop or the client goes away.
  std::thread server([&] {
    int c = accept(fd, nullptr, nullptr);
    if (c < 0) return;
    // The promised length is never reached, so curl never sees a complete reply.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n";
    (void)!write(c, head.data(), head.size());
    while (!stop && write(c, "  ", 1) == 1) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    close(c);
  });
  test::ScopedEnv base("HOMILUX_GEMINI_API_BASE", fmt::format("http://127.0.0.1:{}/v1beta/models", port));
  // A three-second limit on the whole request. Exit code 28 is curl's timeout, which is what the
  // expected error quotes.
  test::ScopedEnv total("HOMILUX_GEMINI_TOTAL_SECONDS", "3");
  test::TempDir scratch;
  auto began = std::chrono::steady_clock::now();
  // Run on its own thread, so a request that never ends can be waited on with a bound instead of
  // hanging the test.
  auto answer = std::async(std::launch::async, [&] { return gemini::request_text(scratch.path(), "m", kKey, Json{{"n", 1}}); });
  bool ended = answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  auto took = std::chrono::steady_clock::now() - began;
  // The stop flag ends the write loop. The shutdown wakes an accept that is still waiting, so join
  // below returns.
  stop = true;
  shutdown(fd, SHUT_RDWR);
  if (!ended) {
    ADD_FAILURE() << "the request was still open after a minute";
    std::fflush(nullptr);
    // _Exit skips destructors, because both the joinable server thread and the async future's
    // destructor would block on a request that never ends.
    std::_Exit(1);
  }
  server.join();
  close(fd);
  auto r = answer.get();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("The Gemini request failed: the Gemini API did not answer in time (curl: (28) "))
      << r.error();
  // At least the three-second limit passed before the request gave up.
  EXPECT_GE(took, std::chrono::seconds(3));
  EXPECT_TRUE(leftovers(scratch.path()).empty());
}

// A long upload over a slow line: the server takes the request's body a little at a time, for
// longer than the stall limit, then thinks a moment before it answers. Bytes go up all the
// while, though none come back, so the request is not given up.
TEST_F(GeminiTest, ALongUploadIsNotCutAsAStall) {
  // A small receive window, so the body waits on this side's reading rather than in the
  // kernel's buffers.
  auto listener = loopback_listener(64 * 1024);
  ASSERT_TRUE(listener);
  auto [fd, port] = *listener;
  constexpr int kStall = 4;
  // Stays -1 unless the server read the whole body.
  std::atomic<std::int64_t> upload_ms{-1};
  std::thread server([&] {
    int c = accept(fd, nullptr, nullptr);
    if (c < 0) return;
    std::string head;
    char buf[65536];
    // Reads until the blank line that ends the headers. Part of the body may arrive in the same
    // reads.
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) return (void)close(c);
      head.append(buf, static_cast<std::size_t>(n));
    }
    std::smatch m;
    std::regex_search(head, m, std::regex("[Cc]ontent-[Ll]ength: *([0-9]+)"));
    // No Content-Length header gives zero, which skips the body loop entirely.
    const std::size_t length = m.empty() ? 0 : std::stoul(m[1]);
    // Body bytes already read along with the headers count toward the total.
    std::size_t got = head.size() - head.find("\r\n\r\n") - 4;
    const auto began = std::chrono::steady_clock::now();
    // Two megabytes a second.
    while (got < length) {
      // Up to 512 KiB per quarter second, about two megabytes a second. The 20 MB body below
      // therefore takes around ten seconds, well past the four-second stall limit.
      std::size_t tick = 0;
      while (tick < 512 * 1024 && got < length) {
        ssize_t n = read(c, buf, std::min(sizeof buf, length - got));
        if (n <= 0) return (void)close(c);
        got += static_cast<std::size_t>(n);
        tick += static_cast<std::size_t>(n);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    // Measured from the end of the headers to the last body byte.
    upload_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    // The model's thinking time, well under the limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string body = test::answer_text("Grace upon grace").body;
    // Connection: close plus an exact length lets curl finish as soon as the reply has arrived.
    const std::string reply = fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
                                          "Connection: close\r\n\r\n{}", body.size(), body);
    (void)!write(c, reply.data(), reply.size());
    close(c);
  });
  test::ScopedEnv base("HOMILUX_GEMINI_API_BASE", fmt::format("http://127.0.0.1:{}/v1beta/models", port));
  test::ScopedEnv stall("HOMILUX_GEMINI_STALL_SECONDS", std::to_string(kStall));
  test::TempDir scratch;
  // A 20,000,000-byte field, so the upload alone lasts far longer than kStall.
  auto r = gemini::request_text(scratch.path(), "m", kKey, Json{{"contents", std::string(20'000'000, 'a')}});
  // Shutting down the listener lets the server thread's accept return if the request never
  // connected, so join cannot hang.
  shutdown(fd, SHUT_RDWR);
  server.join();
  close(fd);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "Grace upon grace");
  // The body did take longer than the limit to go up.
  EXPECT_GT(upload_ms.load(), kStall * 1500) << "the upload was quicker than the test needs";
  EXPECT_TRUE(leftovers(scratch.path()).empty());
}

// A model name with brackets or braces is one address: curl sends one request for it, with the
// characters as they are, never one keyed request per expansion.
TEST_F(GeminiTest, AModelNameIsNeverExpanded) {
  test::GeminiServer server;
  test::TempDir scratch;
  // Brackets and braces are curl's globbing syntax. Without --globoff, "m[1-5]" would become five
  // requests, each carrying the key.
  for (std::string model : {"m[1-5]", "m{a,b}"}) {
    auto before = server.requests().size();
    auto r = gemini::request_text(scratch.path(), model, kKey, Json{{"n", 1}});
    ASSERT_TRUE(r.ok()) << r.error();
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), before + 1) << model;
    // The path reaches the server with the brackets and braces unchanged.
    EXPECT_EQ(reqs.back().path, "/v1beta/models/" + model + ":generateContent");
  }
}

TEST_F(GeminiTest, RequestsAtTheSameTimeUseTheirOwnFiles) {
  test::GeminiServer server;
  test::TempDir scratch;
  std::optional<Result<std::string>> a, b;
  // Two requests share one scratch folder at the same time.
  std::thread t1([&] { a = gemini::request_text(scratch.path(), "m", kKey, Json{{"n", 1}}); });
  std::thread t2([&] { b = gemini::request_text(scratch.path(), "m", kKey, Json{{"n", 2}}); });
  t1.join();
  t2.join();
  ASSERT_TRUE(a->ok() && b->ok());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  std::set<std::string> files, bodies;
  for (const auto& r : reqs) {
    bodies.insert(r.body);
    // Index 16 is the @file argument. Two distinct names prove each request wrote its own body
    // file.
    for (const auto& argv : r.curl_argv) files.insert(argv.at(16));
  }
  EXPECT_EQ(bodies, (std::set<std::string>{"{\"n\":1}", "{\"n\":2}"}));
  EXPECT_EQ(files.size(), 2u);
  // Both request files are gone once both requests end.
  EXPECT_TRUE(leftovers(scratch.path()).empty());
}

Transcript sample(std::size_t words) {
  // Each word i runs from 3+i to 3.5+i seconds. Zero words gives an empty transcript.
  Transcript t{"/videos/sermon.mp4", "local:small.en", 120, {}};
  for (std::size_t i = 0; i < words; ++i)
    t.words.push_back({"w" + std::to_string(i), 3.0 + i, 3.5 + i});
  return t;
}

// The title answer has its marks cleaned. The blog answer only loses surrounding blank lines, and
// its Markdown stays. An answer that cleans down to nothing is an error, not an empty result.
TEST_F(GeminiTest, TitleAndBlogSendThePromptAndCleanTheAnswer) {
  test::GeminiServer server;
  shell::HeadlessApp app;
  const Transcript t = sample(16);
  struct Case {
    const char* command;
    std::string_view prompt;
    std::string answer;
    bool ok;
    std::string result;
  } cases[] = {
      {"suggest_title", gemini::kTitlePrompt, "**Grace Upon Grace**\n", true, "Grace Upon Grace"},
      {"suggest_title", gemini::kTitlePrompt, "\"' *#\n", false, "Gemini returned an empty title"},
      {"generate_blog", gemini::kBlogPrompt, "\n\n# Title\n\nBody *text*\n\n", true, "# Title\n\nBody *text*"},
      {"generate_blog", gemini::kBlogPrompt, " \n\t\n", false, "Gemini returned an empty blog post"},
  };
  for (const auto& c : cases) {
    server.script({test::answer_text(c.answer)});
    // The transcript travels as JSON text inside the arguments.
    Answer a = test::call_with(app, c.command, Json{{"transcript", json::write(t)}});
    ASSERT_EQ(a.ok, c.ok) << a.text;
    // A successful result is itself JSON text holding one string.
    EXPECT_EQ(a.ok ? json::parse(a.text)->get<std::string>() : a.text, c.result);
    const auto req = server.requests().back();
    // The fixed prompt, two line feeds, then the transcript's compact text.
    const std::string prompt = std::string(c.prompt) + "\n\n" + transcript::compact_text(t);
    // The exact body: just contents, with no generationConfig, unlike the transcription requests.
    EXPECT_EQ(req.body, json::dump(Json{{"contents", Json::array({Json{{"parts", Json::array({Json{{"text", prompt}}})}}})}}));
    // With no model in the settings, gemini-2.5-flash is used.
    EXPECT_EQ(req.path, "/v1beta/models/gemini-2.5-flash:generateContent");
    // These commands never use the audio scratch folder.
    EXPECT_TRUE(leftovers(audio()).empty());
  }
  // A transcript without words is still sent, the prompt ending in the two line feeds.
  server.script({test::answer_text("Title")});
  ASSERT_TRUE(test::call_with(app, "suggest_title", Json{{"transcript", json::write(sample(0))}}).ok);
  auto body = json::parse(server.requests().back().body).value();
  // Nothing follows the two line feeds when there are no words.
  EXPECT_EQ(body["contents"][0]["parts"][0]["text"], std::string(gemini::kTitlePrompt) + "\n\n");
}

TEST_F(GeminiTest, TitleAndBlogWithoutKeyAskNothing) {
  // Removes the key for this test only. The ScopedEnv restores it afterwards.
  test::ScopedEnv key("GEMINI_API_KEY", std::nullopt);
  shell::HeadlessApp app;
  const Json args = {{"transcript", json::write(sample(3))}};
  Answer title = test::call_with(app, "suggest_title", args);
  Answer blog = test::call_with(app, "generate_blog", args);
  EXPECT_EQ(title.text, "Writing a title needs a Gemini API key. Add one in the AI panel.");
  EXPECT_EQ(blog.text, "Writing a blog post needs a Gemini API key. Add one in the AI panel.");
  EXPECT_FALSE(title.ok || blog.ok);
  // Without a key, the audio scratch folder is never even created.
  EXPECT_FALSE(fs::exists(audio()));
}

TEST_F(GeminiTest, SettingsModelIsUsedForTheRequest) {
  test::GeminiServer server;
  shell::HeadlessApp app;
  // The geminiModel setting is read by the command that runs next.
  test::write_file(home_.config() / "settings.json",
                   R"({"engine":"gemini","whisperModel":"base","geminiModel":"gemini-test-pro"})");
  server.script({test::answer_text("T")});
  // The model from the settings is used in the request path.
  ASSERT_TRUE(test::call_with(app, "suggest_title", Json{{"transcript", json::write(sample(1))}}).ok);
  EXPECT_EQ(server.requests().back().path, "/v1beta/models/gemini-test-pro:generateContent");
}

// ---- cloud transcription ----

std::string segments(const Json& list) { return test::answer_text(json::dump(list)).body; }

// A 220 Hz sine sampled at 8000 Hz, mono, of the given length to the millisecond. The tests only
// need real audio of a known duration.
fs::path make_audio(const fs::path& dir, double seconds) {
  fs::path out = dir / "sermon.wav";
  auto ffmpeg = ffmpeg::find_ffmpeg();
  EXPECT_TRUE(ffmpeg.has_value());
  auto r = proc::capture(*ffmpeg,
                         {"-y", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=220:sample_rate=8000", "-t",
                          fmt::format("{:.3f}", seconds), "-ac", "1", out.string()},
                         {});
  // EXPECT rather than ASSERT, because this helper returns a path.
  EXPECT_TRUE(r.ok() && r->exit_code == 0);
  return out;
}

// 900.5 seconds of audio splits into a 900-second slice and a 0.5-second slice, as lengths[]
// shows. Each slice gets its own request, and the second slice's times are shifted by 900.
TEST_F(GeminiTest, CloudTranscriptionOfTwoSlices) {
  test::GeminiServer server;
  test::TempDir media;
  const fs::path video = make_audio(media.path(), 900.5);
  // First slice: "In the beginning" over 1–4 s is spread evenly, one second per word. "God" ends
  // before it starts, so it gets start+0.25 = 65.25. "soon" cannot be read as a time, so that
  // segment is dropped, and the blank text is dropped too. Second slice: the double space still
  // gives two words, at 910–911 and 911–912. "later" is unreadable as an end, so "heaven" runs
  // from 900.2 to 900.45.
  server.script({
      {200, segments(Json::array({Json{{"start", "00:01"}, {"end", "00:04"}, {"text", "In the beginning"}},
                                  Json{{"start", "01:05"}, {"end", "01:02"}, {"text", "God"}},
                                  Json{{"start", "soon"}, {"end", "01:09"}, {"text", "dropped"}},
                                  Json{{"start", "01:10"}, {"end", "01:11"}, {"text", "   "}}}))},
      {200, segments(Json::array({Json{{"start", "00:10"}, {"end", "00:12"}, {"text", "created  the"}},
                                  Json{{"start", "0:00.2"}, {"end", "later"}, {"text", "heaven"}}}))},
  });
  shell::HeadlessApp app;
  Answer a = test::call_with(app, "transcribe_cloud", Json{{"path", video.string()}});
  ASSERT_TRUE(a.ok) << a.text;
  Transcript t = json::read_text<Transcript>(a.text).value();
  EXPECT_EQ(t.source_path, video.string());
  // A cloud transcript records the model's name as its engine.
  EXPECT_EQ(t.engine, "gemini-2.5-flash");
  EXPECT_NEAR(t.duration, 900.5, 0.01);
  struct W {
    std::string text;
    double start, end;
  } expected[] = {{"In", 1, 2}, {"the", 2, 3}, {"beginning", 3, 4}, {"God", 65, 65.25},
                  {"created", 910, 911}, {"the", 911, 912}, {"heaven", 900.2, 900.45}};
  ASSERT_EQ(t.words.size(), std::size(expected));
  for (std::size_t i = 0; i < t.words.size(); ++i) {
    EXPECT_EQ(t.words[i].text, expected[i].text);
    EXPECT_NEAR(t.words[i].start, expected[i].start, 1e-9) << i;
    EXPECT_NEAR(t.words[i].end, expected[i].end, 1e-9) << i;
  }

  std::vector<std::pair<std::string, int>> stages;
  for (const auto& e : app.events_named("transcript-progress"))
    stages.emplace_back(e.payload["stage"], e.payload["percent"]);
  // One "Uploading" event per slice, at (i-1)*50 percent for slice i of 2, then "Done" at 100.
  EXPECT_EQ(stages, (std::vector<std::pair<std::string, int>>{
                        {"Uploading section 1 of 2", 0}, {"Uploading section 2 of 2", 50}, {"Done", 100}}));

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  const double lengths[] = {900, 0.5};
  for (std::size_t i = 0; i < 2; ++i) {
    Json body = json::parse(reqs[i].body).value();
    // Part 0 is the prompt text and part 1 carries the base64 audio.
    const std::string data = body["contents"][0]["parts"][1]["inline_data"]["data"];
    // The exact bytes: key order, prompt, schema.
    EXPECT_EQ(reqs[i].body, gemini::write_body(gemini::slice_body(data)));
    EXPECT_EQ(body["contents"][0]["parts"][0]["text"], std::string(gemini::kTranscribePrompt));
    // A real mono MP3 of the slice's length.
    fs::path mp3 = media / fmt::format("slice{}.mp3", i);
    test::write_file(mp3, codec::base64_decode(data).value());
    // Decoded, each slice is a real MP3 within 0.1 s of its slice's length.
    EXPECT_NEAR(ffmpeg::probe_duration(mp3).value_or(-1), lengths[i], 0.1) << i;
    // Transcription requests use the audio cache folder as their scratch folder.
    expect_curl_args(reqs[i], audio(), server.base() + "/gemini-2.5-flash:generateContent");
  }
  const std::string& raw = reqs[1].body;
  EXPECT_TRUE(raw.starts_with(R"({"contents":[{"parts":[{"text":"Transcribe this audio)")) << raw.substr(0, 80);
  // Inside inline_data, "data" comes before "mime_type" because keys are sorted by byte value.
  EXPECT_NE(raw.find(R"(","mime_type":"audio/mpeg"}}]}],"generationConfig":{"responseMimeType":"application/json",)"
                     R"("responseSchema":{"items":{"properties":{"end":{"type":"STRING"},"start":{"type":"STRING"},)"
                     R"("text":{"type":"STRING"}},"required":["start","end","text"],"type":"OBJECT"},"type":"ARRAY"}}})"),
            std::string::npos);
  EXPECT_NE(raw.find(R"(},{"inline_data":{"data":")"), std::string::npos);
  EXPECT_TRUE(leftovers(audio()).empty());
  // A successful transcription is saved to the cache.
  auto cached = transcript::cached_transcript(app, video).value();
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->words.size(), t.words.size());

  // A failure in the last slice drops the slices done: nothing saved, no chunk left, no "Done".
  ASSERT_TRUE(transcript::forget_transcript(app, video).ok());
  server.script({{200, segments(Json::array({Json{{"start", "0"}, {"end", "1"}, {"text", "kept?"}}}))},
                 {200, R"({"candidates":[{"finishReason":"MAX_TOKENS"}]})"}});
  shell::HeadlessApp again;
  Answer failed = test::call_with(again, "transcribe_cloud", Json{{"path", video.string()}});
  EXPECT_EQ(failed.text, "The reply was too long for one Gemini response");
  // Both "Uploading" events were sent, but no "Done".
  EXPECT_EQ(again.events_named("transcript-progress").size(), 2u);
  // The first slice's success is not saved once the second one fails.
  EXPECT_FALSE(transcript::cached_transcript(again, video).value().has_value());
  EXPECT_TRUE(leftovers(audio()).empty());
}

TEST_F(GeminiTest, CloudTranscriptionFailuresSaveNothing) {
  test::GeminiServer server;
  test::TempDir media;
  const fs::path video = make_audio(media.path(), 2.0);
  const fs::path not_media = test::write_file(media / "notes.mp4", "not a video");
  struct Case {
    std::string path;
    std::vector<test::Reply> replies;
    std::string error;
    std::size_t requests;
  } cases[] = {
      {(media / "missing.mp4").string(), {}, (media / "missing.mp4").string() + " is not a file on disk", 0},
      {not_media.string(), {}, "Could not read the length of this video's audio", 0},
      {video.string(), {{200, segments(Json::object())}}, "", 1},
      {video.string(), {{200, test::answer_text("```json\n[]\n```").body}}, "", 1},
      {video.string(), {{200, segments(Json::array({Json{{"start", "00:01"}, {"text", "x"}}}))}},
       "Gemini's transcript was not valid JSON: missing field `end`", 1},
      {video.string(), {{200, segments(Json::array({Json{{"start", "x"}, {"end", "1"}, {"text", "x"}}}))}},
       "No speech was found in this video's audio", 1},
      {video.string(), {{400, R"({"error":{"message":"quota"}})"}}, "Gemini refused the request: quota", 1},
  };
  std::size_t sent = 0;
  for (const auto& c : cases) {
    // Replies are scripted only for the cases that reach the server.
    if (!c.replies.empty()) server.script(c.replies);
    shell::HeadlessApp app;
    Answer a = test::call_with(app, "transcribe_cloud", Json{{"path", c.path}});
    ASSERT_FALSE(a.ok) << c.path;
    // Two seconds of audio is a single slice, so each request-sending case sends exactly one.
    if (!c.error.empty()) { EXPECT_EQ(a.text, c.error); }
    else { EXPECT_TRUE(a.text.starts_with("Gemini's transcript was not valid JSON: ")) << a.text; }
    sent += c.requests;
    EXPECT_EQ(server.requests().size(), sent) << a.text;
    // Exactly one progress event per request sent: one "Uploading" for the single slice, and never
    // a "Done" on failure.
    EXPECT_TRUE(app.events_named("transcript-progress").size() == c.requests);
    EXPECT_FALSE(transcript::cached_transcript(app, c.path).value().has_value());
    EXPECT_TRUE(leftovers(audio()).empty());
  }
}

TEST_F(GeminiTest, CloudTranscriptionWithoutKey) {
  test::ScopedEnv key("GEMINI_API_KEY", std::nullopt);
  test::TempDir media;
  const fs::path video = make_audio(media.path(), 1.0);
  shell::HeadlessApp app;
  Answer a = test::call_with(app, "transcribe_cloud", Json{{"path", video.string()}});
  // The error names both ways forward, the AI panel and local transcription.
  EXPECT_EQ(a.text, "No Gemini API key has been set. Add one in the AI panel, or switch to local transcription.");
}

// A server that quotes the request's headers back, in a refusal or in an answer: the key's text
// reaches no message and no result of any cloud command; the rest of what it said does.
TEST_F(GeminiTest, AnEchoedKeyIsTakenOutOfEveryAnswer) {
  test::GeminiServer server;
  shell::HeadlessApp app;
  test::TempDir media;
  const Json transcript = {{"transcript", json::write(sample(4))}};
  const Json video = {{"path", make_audio(media.path(), 1.0).string()}};
  // The server quotes the request's headers back where the reply says {headers}.
  const test::Reply refusal{400, R"({"error":{"message":"bad request, you sent {headers}"}})"};
  struct Case {
    const char* command;
    Json args;
    test::Reply reply;
    std::string says;
  } cases[] = {
      {"transcribe_cloud", video, refusal, "Gemini refused the request: bad request, you sent "},
      {"suggest_title", transcript, refusal, "Gemini refused the request: bad request, you sent "},
      {"generate_blog", transcript, refusal, "Gemini refused the request: bad request, you sent "},
      {"suggest_edits", transcript, refusal, "Gemini refused the request: bad request, you sent "},
      {"suggest_title", transcript, test::answer_text("Grace {headers}"), "Grace "},
      {"generate_blog", transcript, test::answer_text("# Grace\n\nYou sent {headers}"), "# Grace"},
  };
  for (const auto& c : cases) {
    server.script({c.reply});
    Answer a = test::call_with(app, c.command, c.args);
    EXPECT_EQ(a.text.find(kKey), std::string::npos) << c.command << ": " << a.text;
    EXPECT_NE(a.text.find(c.says), std::string::npos) << c.command << ": " << a.text;
    // The header name still arrives, which proves the echo happened. Only the key's text is taken
    // out.
    EXPECT_NE(a.text.find("x-goog-api-key"), std::string::npos) << c.command << ": the echo did not arrive";
  }
}

// The key hidden from one search of the answer: inside a copy of itself (taking the inner one
// out joins the outer halves into the key again), or spelled with JSON escapes that the
// answer's reader turns back into it. None of it reaches a result or the transcript cache.
TEST_F(GeminiTest, AKeyInsideItselfOrEscapedIsTakenOutUntilNoneIsLeft) {
  test::GeminiServer server;
  shell::HeadlessApp app;
  test::TempDir media;
  const std::string key = kKey;
  // Ten characters, then the whole key, then the rest. Removing the inner key joins the halves
  // into the key again.
  const std::string nested = key.substr(0, 10) + key + key.substr(10);
  // Written with a JSON escape that the answer's reader decodes back into the key.
  const std::string escaped = "\\u0074" + key.substr(1);  // \u0074 is the key's first letter
  const Json transcript = {{"transcript", json::write(sample(4))}};
  const fs::path video = make_audio(media.path(), 1.0);
  // Builds one segment's JSON text by hand, so escapes in the text reach the reader as written.
  auto segment = [](const std::string& text) { return "{\"start\":\"00:00\",\"end\":\"00:01\",\"text\":\"" + text + "\"}"; };
  struct Case {
    const char* command;
    Json args;
    std::string answer;
    std::string result;  // what the answer says without the key
  } cases[] = {
      {"suggest_title", transcript, "Grace " + nested, "\"Grace\""},
      {"generate_blog", transcript, "# Grace\n\nSent: " + nested + nested, "\"# Grace\\n\\nSent:\""},
      {"generate_blog", transcript, "# Grace\n\nSent: \"" + escaped + "\"", "\"# Grace\\n\\nSent: \\\"\\\"\""},
      {"transcribe_cloud", Json{{"path", video.string()}},
       "[" + segment("Amen " + nested) + "," + segment("Grace " + escaped) + "," +
           segment("\\u0074" + key.substr(1, 9) + escaped + key.substr(10)) + "]",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    server.script({test::answer_text(c.answer)});
    Answer a = test::call_with(app, c.command, c.args);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text.find(kKey), std::string::npos) << a.text;
    if (!c.result.empty()) { EXPECT_EQ(a.text, c.result); }
  }
  // The transcript: the words around the key, and no key in the cache.
  auto cached = transcript::cached_transcript(app, video).value();
  ASSERT_TRUE(cached.has_value());
  std::vector<std::string> words;
  for (const auto& w : cached->words) words.push_back(w.text);
  // Only "Amen" and "Grace" remain. Their key parts are gone, and the third segment was dropped.
  EXPECT_EQ(words, (std::vector<std::string>{"Amen", "Grace"}));
  // Every file under the cache is read, not just the saved transcript.
  for (const auto& e : fs::recursive_directory_iterator(home_.cache()))
    if (e.is_regular_file()) {
      EXPECT_EQ(test::read_file(e.path()).find(kKey), std::string::npos) << e.path();
    }
}

// A server that answers slowly, two bytes a second, moves bytes all the time: the request is
// not given up however long the stall limit's seconds pass between its first and last byte.
TEST_F(GeminiTest, ATricklingAnswerIsNotCutAsAStall) {
  test::GeminiServer server;
  // A three-second stall limit, which the slow reply's total time goes past.
  test::ScopedEnv stall("HOMILUX_GEMINI_STALL_SECONDS", "3");
  test::TempDir scratch;
  test::Reply slow = test::answer_text("Grace upon grace");
  // Sixteen leading spaces, which a JSON reader skips, give the slow part of the reply bytes that
  // do not change the answer.
  slow.body = std::string(16, ' ') + slow.body;
  slow.trickle = 16;
  server.script({slow});
  auto r = gemini::request_text(scratch.path(), "m", kKey, Json{{"n", 1}});
  ASSERT_TRUE(r.ok()) << r.error();
  // The full answer arrives once the slow bytes are done.
  EXPECT_EQ(*r, "Grace upon grace");
}

}  // namespace
}  // namespace hx
