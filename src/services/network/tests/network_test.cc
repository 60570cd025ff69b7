/*
 * Tests the URL rules and time-outs as plain functions, and the relay mostly through the command
 * table, as a page's call would reach it. One helper writes the JSON arguments and another
 * dispatches them, drains the app and returns the answer. Local HTTP servers play the peer and
 * record what they receive, which also shows when nothing was sent. The TLS test calls the relay
 * directly, because the command has no argument for rerouting a host, and runs an openssl child
 * process as its server.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "loopback_http.h"
#include "scratch.h"
#include "services/network/network.h"
#include "shell/command_table.h"
#include "test_app.h"

// POSIX leaves this declaration to the program; the TLS test passes it on to its child process.
extern char** environ;

namespace vesk::network {
namespace {

using test::LoopbackHttp;

shell::Answer call(const std::string& body) {
  test::RecordingApp app;
  // Stays in place if the command never answers, so a test then fails on a readable text.
  shell::Answer out = shell::Answer::of_error("no answer");
  static const shell::CommandTable table{command_rows()};
  EXPECT_TRUE(table.dispatch(app, shell::CommandCall{"net_request", "application/json", body, "main",
                                                      [&](shell::Answer a) { out = std::move(a); }}));
  // The callback writes into a local variable, and an Async command may answer only while the app
  // drains, so this must come before the return.
  app.drain();
  return out;
}

// Nothing is escaped: method and url must be free of quotes and backslashes. extra is raw JSON
// placed before the closing brace, so it starts with a comma, as in ,"timeoutMs":300.
std::string args(const std::string& method, const std::string& url, const std::string& extra = "") {
  return R"({"method":")" + method + R"(","url":")" + url + "\"" + extra + "}";
}

TEST(RelayAllowList, ParsesTheAddressRatherThanTrustingAPrefix) {
  // The refusals fall at different steps. 65536 has an acceptable number of digits but is out of
  // range, 8080x fails on the character after its digits, and the look-alike site hosts already
  // miss the prefix with its closing slash.
  const std::pair<const char*, bool> cases[] = {
      {"https://vesk.tavren.app/update/latest.json", true},
      {"https://vesk.tavren.app/", true},
      {"http://127.0.0.1:8080/report", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.0.0.1:65535/?q=1", true},
      // the Part's refusals: case, other names for loopback, plain http to the site, no port
      {"HTTPS://vesk.tavren.app/", false},
      {"https://VESK.tavren.app/", false},
      {"http://localhost:8080/", false},
      {"http://vesk.tavren.app/", false},
      {"http://127.0.0.1/", false},
      {"http://127.0.0.1:/", false},
      // user info and look-alike hosts
      {"http://127.0.0.1:@evil.example/", false},
      {"http://127.0.0.1:80@evil.example/", false},
      {"http://127.0.0.1:80:x@evil.example/", false},
      {"https://vesk.tavren.app.evil.example/", false},
      {"https://vesk.tavren.app@evil.example/", false},
      {"https://vesk.tavren.app:444/", false},
      {"http://127.0.0.1:0/", false},
      {"http://127.0.0.1:65536/", false},
      {"http://127.0.0.1:8080x/", false},
      {"http://127.0.0.1.evil.example:80/", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(relay_url_allowed(url), ok) << url;
}

TEST(RelayAllowList, TimeOutsFollowTheCallersLimit) {
  using Pair = std::pair<std::uint64_t, std::uint64_t>;
  // The three cases are no limit, a limit above the connect cap and a limit below it, where both
  // values follow the caller.
  EXPECT_EQ(relay_timeouts(std::nullopt), Pair(8000, 10000));
  EXPECT_EQ(relay_timeouts(20000), Pair(8000, 20000));
  EXPECT_EQ(relay_timeouts(3000), Pair(3000, 3000));
}

TEST(Relay, RefusalsComeBeforeAnyConnection) {
  LoopbackHttp server(LoopbackHttp::answering(200, "never"));
  // A disallowed URL wins over a bad method; a bad method is named upper-cased.
  EXPECT_EQ(call(args("put", "http://localhost:" + std::to_string(server.port()) + "/")).body, "URL_NOT_ALLOWED");
  EXPECT_EQ(call(args("put", server.url("/"))).body, "METHOD:PUT");
  // An upper-casing that worked byte by byte on ASCII would leave the é as it is.
  EXPECT_EQ(call(args("délete", server.url("/"))).body, "METHOD:DÉLETE");
  EXPECT_EQ(call(args("GET", "http://127.0.0.1:@evil.example/")).body, "URL_NOT_ALLOWED");
  // The calls before the last one use this server's port, so a request sent in spite of the
  // refusal would be recorded here.
  EXPECT_TRUE(server.requests().empty());
}

// An HTTP error status is an answer, not a relay failure. The lower-case "get" also shows that the
// method's case does not matter.
TEST(Relay, AnswersEveryStatusWithItsBody) {
  const std::pair<int, std::string> cases[] = {
      {200, "{\"ok\":true}"}, {404, "not here"}, {500, "<html><body>boom</body></html>"}, {204, ""}};
  for (const auto& [status, body] : cases) {
    LoopbackHttp server(LoopbackHttp::answering(status, status == 204 ? "" : body, "text/html"));
    auto a = call(args("get", server.url("/x")));
    ASSERT_EQ(a.kind, shell::Answer::Kind::Json) << a.body;
    // Compared as text instead of parsed, so the order of the members is tested too.
    EXPECT_EQ(a.body, "{\"status\":" + std::to_string(status) + ",\"body\":" + shell::json(body).dump() + "}");
  }
}

TEST(Relay, PostSendsTheBodyAsJsonAndGetSendsNone) {
  LoopbackHttp server(LoopbackHttp::answering(201, "made"));
  // The backslashes are JSON escapes inside a raw string; the body that reaches the relay is
  // {"n":1}.
  auto a = call(args("Post", server.url("/r"), R"(,"body":"{\"n\":1}")"));
  ASSERT_EQ(a.kind, shell::Answer::Kind::Json) << a.body;
  auto b = call(args("POST", server.url("/empty")));
  ASSERT_EQ(b.kind, shell::Answer::Kind::Json) << b.body;
  auto c = call(args("GET", server.url("/g")));
  auto reqs = server.requests();
  // The indexing below needs all three requests, so the test stops here if one is missing.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, "{\"n\":1}");
  EXPECT_NE(reqs[0].head.find("Content-Type: application/json\r\n"), std::string::npos);
  // Has to be changed together with base::kVersion, from which the relay builds its agent text.
  EXPECT_NE(reqs[0].head.find("User-Agent: Vesk/0.9.26\r\n"), std::string::npos);
  EXPECT_EQ(reqs[1].body, "");
  // A POST without a body still announces its length.
  EXPECT_NE(reqs[1].head.find("Content-Length: 0\r\n"), std::string::npos);
  EXPECT_EQ(reqs[2].method, "GET");
  EXPECT_EQ(reqs[2].head.find("Content-Type"), std::string::npos);
}

TEST(Relay, InvalidUtf8IsReplacedNotAnError) {
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xff
  // escape. The length counts the six bytes a, FF, b, C3, ( and c.
  LoopbackHttp server(LoopbackHttp::answering(200, std::string("a\xff" "b\xc3(c", 6)));
  auto a = call(args("GET", server.url("/")));
  ASSERT_EQ(a.kind, shell::Answer::Kind::Json) << a.body;
  // FF is never valid in UTF-8. C3 opens a two-byte sequence that "(" cannot continue, so only C3
  // is replaced and the bracket survives.
  EXPECT_EQ(shell::json::parse(a.body)["body"], "a\xEF\xBF\xBD" "b\xEF\xBF\xBD(c");
}

TEST(Relay, RedirectsAreAnsweredNotFollowed) {
  // Declared before the redirecting server, whose handler refers to it, so that it is destroyed
  // after that server.
  LoopbackHttp target(LoopbackHttp::answering(200, "followed"));
  LoopbackHttp server([&](int fd, const LoopbackHttp::Request&, LoopbackHttp&) {
    LoopbackHttp::send_all(fd, "HTTP/1.1 302 Found\r\nLocation: " + target.url("/") +
                                   "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nmoved");
  });
  auto a = call(args("GET", server.url("/")));
  EXPECT_EQ(a.body, R"({"status":302,"body":"moved"})");
  // The 302 alone would not prove that the target was left untouched.
  EXPECT_TRUE(target.requests().empty());
}

TEST(Relay, FailuresAreNamedByWhereTheyHappen) {
  {
    // Silent after the request: the head never comes.
    LoopbackHttp server([](int, const LoopbackHttp::Request&, LoopbackHttp& s) { s.hold(); });
    // No status line has arrived when the 300 ms run out, so the failure keeps the time-out's own
    // name.
    EXPECT_EQ(call(args("GET", server.url("/"), R"(,"timeoutMs":300)")).body, "TIMEOUT");
  }
  {
    // The head and part of the body, then silence.
    LoopbackHttp server([](int fd, const LoopbackHttp::Request&, LoopbackHttp& s) {
      LoopbackHttp::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf");
      s.hold();
    });
    // Curl reports a time-out here as well, but the finished head is tested first and makes it a
    // body failure.
    auto a = call(args("GET", server.url("/"), R"(,"timeoutMs":1000)"));
    EXPECT_EQ(a.kind, shell::Answer::Kind::Error);
    EXPECT_TRUE(a.body.starts_with("BODY:")) << a.body;
  }
  {
    // The head, then the connection closes short of the length it announced.
    LoopbackHttp server([](int fd, const LoopbackHttp::Request&, LoopbackHttp&) {
      // Only 4 of the 100 announced bytes arrive, which curl reports as an error when the
      // connection closes.
      LoopbackHttp::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf");
    });
    auto a = call(args("GET", server.url("/")));
    EXPECT_TRUE(a.body.starts_with("BODY:")) << a.body;
  }
  {
    // No head at all: the peer closes without a word.
    LoopbackHttp server([](int, const LoopbackHttp::Request&, LoopbackHttp&) {});
    auto a = call(args("GET", server.url("/")));
    // The connection itself succeeded and no head came, which leaves the relay's last case.
    EXPECT_TRUE(a.body.starts_with("SEND:")) << a.body;
  }
  // Nothing listens on this port, so the connection is refused.
  auto closed = call(args("GET", "http://127.0.0.1:" + std::to_string(test::closed_loopback_port()) + "/"));
  EXPECT_TRUE(closed.body.starts_with("CONNECT:")) << closed.body;
}

TEST(Relay, AnswersBeyondTheCapFail) {
  // One byte over the cap fails, while the second server's answer of exactly the cap goes through.
  std::string big(kMaxAnswerBytes + 1, 'x');
  LoopbackHttp server(LoopbackHttp::answering(200, big));
  EXPECT_EQ(call(args("GET", server.url("/"))).body, "BODY:answer larger than 16 MiB");
  LoopbackHttp fits(LoopbackHttp::answering(200, std::string(kMaxAnswerBytes, 'y')));
  auto a = call(args("GET", fits.url("/")));
  EXPECT_EQ(a.kind, shell::Answer::Kind::Json);
}

// The site over TLS, reached on loopback: a certificate no system authority signed is refused.
TEST(Relay, SelfSignedSiteIsRefused) {
  test::TempDir dir("relay-tls");
  std::string key = dir.path() + "/key.pem", cert = dir.path() + "/cert.pem";
  // The certificate carries the site's name, so a name mismatch cannot be the reason for the
  // refusal.
  std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                     "-subj /CN=vesk.tavren.app -addext subjectAltName=DNS:vesk.tavren.app -keyout " +
                     key + " -out " + cert + " 2>/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  int port = test::closed_loopback_port();
  std::string accept = "127.0.0.1:" + std::to_string(port);
  const char* argv[] = {"openssl", "s_server", "-quiet", "-www", "-accept", accept.c_str(),
                        "-cert",   cert.c_str(), "-key", key.c_str(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawnp(&pid, "openssl", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  // Ready once it accepts a connection.
  for (;;) {
    // Each attempt uses a new socket, since one whose connect has failed is not reliably usable
    // again.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (up) break;
    int status = 0;
    // With WNOHANG the result is 0 while the child still runs. Any other result ends the test,
    // where the loop would otherwise wait forever for a server that has gone.
    ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "openssl s_server ended";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Only the connection is rerouted. The URL check and the certificate check still see the site's
  // own name.
  RelayRequest req{"GET", "https://vesk.tavren.app/", std::nullopt, std::nullopt,
                   {"vesk.tavren.app:443:127.0.0.1:" + std::to_string(port)}};
  // The result is kept and the child stopped and reaped before anything is asserted, so a failed
  // check does not leave the server running.
  auto r = relay(req);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  ASSERT_FALSE(r.ok());
  // Certificate verification is among the codes that is_connect_failure accepts, hence this
  // prefix.
  EXPECT_TRUE(r.error().starts_with("CONNECT:")) << r.error();
}

}  // namespace
}  // namespace vesk::network
