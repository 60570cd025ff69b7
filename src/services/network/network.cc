/*
 * Carries one GET or POST from a command's arguments to a JSON answer. The command handler fills a
 * request, and the relay checks its URL, sets up a fresh curl handle, performs the call and
 * returns either a status with its body or an error text whose prefix names the stage that failed.
 * That stage is judged partly from a record on the relay's stack, which curl's header and body
 * callbacks fill while the transfer runs. The URL check has to come first, because nothing later
 * looks at the address again.
 */
#include "services/network/network.h"

#include <curl/curl.h>
#include <glib.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>

#include "base/identity.h"
#include "base/utf8.h"

namespace vesk::network {

namespace {

// The closing slash is part of the test: it ends the host name, so a longer host that merely
// begins with the site's name does not match, and neither does the site with a port.
constexpr std::string_view kSitePrefix = "https://vesk.tavren.app/";
constexpr std::string_view kLoopbackPrefix = "http://127.0.0.1:";
constexpr std::uint64_t kConnectCapMs = 8000;
constexpr std::uint64_t kDefaultTotalMs = 10000;

// Both the URL check and the relay come through here, since either may be the first to use curl.
// call_once makes threads arriving together wait until the one initialisation is done.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// These deleters let every early return below release its curl objects.
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Copies the part out of curl's own allocation, which has to go back through curl_free. With no
// flags set, a port the URL leaves out is reported as absent instead of being filled in from the
// scheme, and the callers rely on that.
std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, 0) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

// What follows "http://127.0.0.1:" must be a port (1 to 65535) ending the authority.
bool loopback_port_ok(std::string_view rest) {
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  // Five digits at most keep the number below 100000, so the conversion cannot overflow. 65536
  // passes here and is refused by the range test.
  if (digits == 0 || digits > 5) return false;
  unsigned port = 0;
  std::from_chars(rest.data(), rest.data() + digits, port);
  if (port == 0 || port > 65535) return false;
  // Whatever follows the digits must end the authority: "8080/report" passes, while "8080x" and
  // "80@host" do not.
  return digits == rest.size() || rest[digits] == '/' || rest[digits] == '?' || rest[digits] == '#';
}

// What the callbacks learn during one transfer. head_done separates a failure before the answer
// from one in the middle of its body.
struct Transfer {
  std::string body;
  long head_status = 0;
  bool head_done = false;
  bool too_big = false;
};

// Receives one header line per call. An interim answer such as 100 has its own status line and
// blank line, so the status restarts at each "HTTP/" line and a blank line ends the head only from
// 200 upwards.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    auto sp = line.find(' ');
    long code = 0;
    // Parsing stops at the first character that is no digit: "HTTP/1.1 404 Not Found" gives 404. A
    // line without a number leaves 0.
    if (sp != std::string_view::npos) std::from_chars(line.data() + sp + 1, line.data() + line.size(), code);
    t->head_status = code;
  } else if ((line == "\r\n" || line == "\n") && t->head_status >= 200) {
    t->head_done = true;
  }
  return size * n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->head_done = true;
  // Tested before appending, so the body never grows past the cap; an answer of exactly the cap
  // still fits.
  if (t->body.size() + size * n > kMaxAnswerBytes) {
    t->too_big = true;
    // Taking fewer bytes than offered makes curl abort the transfer, and too_big tells the relay
    // why.
    return 0;
  }
  t->body.append(data, size * n);
  return size * n;
}

// TLS and certificate failures count as connection failures, since the request itself has not been
// sent at that point.
bool is_connect_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return true;
    default:
      return false;
  }
}

// Unicode-aware, so that a refused method is named properly: "délete" becomes "DÉLETE".
std::string upper_method(const std::string& method) {
  char* up = g_utf8_strup(method.c_str(), static_cast<gssize>(method.size()));
  std::string out = up ? up : method;
  g_free(up);
  return out;
}

}  // namespace

bool relay_url_allowed(std::string_view url) {
  bool site = url.starts_with(kSitePrefix);
  bool loopback = url.starts_with(kLoopbackPrefix) && loopback_port_ok(url.substr(kLoopbackPrefix.size()));
  // Both prefixes are compared case-sensitively, so an upper-case scheme or host ends here.
  if (!site && !loopback) return false;
  // The parser must see the same host the prefix promised, with no user info anywhere.
  global_init();
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return false;
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto host = url_part(u.get(), CURLUPART_HOST);
  if (url_part(u.get(), CURLUPART_USER) || url_part(u.get(), CURLUPART_PASSWORD)) return false;
  // A missing scheme or host is an empty optional, which compares unequal to the text and so
  // refuses the URL.
  if (site) return scheme == "https" && host == kSiteHost && !url_part(u.get(), CURLUPART_PORT);
  return scheme == "http" && host == "127.0.0.1" && url_part(u.get(), CURLUPART_PORT).has_value();
}

std::pair<std::uint64_t, std::uint64_t> relay_timeouts(std::optional<std::uint64_t> timeout_ms) {
  // Without a limit the pair is 8000 and 10000. A limit of 20000 gives 8000 and 20000; one of 3000
  // gives 3000 for both.
  if (!timeout_ms) return {kConnectCapMs, kDefaultTotalMs};
  return {std::min(*timeout_ms, kConnectCapMs), *timeout_ms};
}

base::Result<RelayResponse> relay(const RelayRequest& request) {
  if (!relay_url_allowed(request.url)) return base::Error{"URL_NOT_ALLOWED"};
  global_init();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return base::Error{"CLIENT:" + std::string(curl_easy_strerror(CURLE_FAILED_INIT))};
  CURL* c = easy.get();
  // Curl keeps pointers to this buffer, to the transfer record and later to the header list and
  // the body, so all of them must stay alive while the transfer runs.
  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer t;
  auto [connect_ms, total_ms] = relay_timeouts(request.timeout_ms);
  std::string agent = std::string("Vesk/") + base::kVersion;
  std::unique_ptr<curl_slist, ListDeleter> connect_to;
  for (const auto& rule : request.connect_to) connect_to.reset(curl_slist_append(connect_to.release(), rule.c_str()));

  // The chain stops at the first option curl rejects. Redirects stay off because their target
  // would not have gone through relay_url_allowed.
  bool set_ok = curl_easy_setopt(c, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
                curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK &&
                curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                // Always direct: an empty proxy also overrides the environment's.
                curl_easy_setopt(c, CURLOPT_PROXY, "") == CURLE_OK &&
                curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
                curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK &&
                curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_ms)) == CURLE_OK &&
                curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(total_ms)) == CURLE_OK &&
                curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
                curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK &&
                curl_easy_setopt(c, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
                curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK &&
                curl_easy_setopt(c, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
                (!connect_to || curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get()) == CURLE_OK);
  if (!set_ok) return base::Error{"CLIENT:" + std::string(errbuf[0] ? errbuf : "the HTTP client cannot be set up")};

  std::string method = upper_method(request.method);
  std::unique_ptr<curl_slist, ListDeleter> headers;
  // A named copy, because curl does not copy what CURLOPT_POSTFIELDS points to. An absent body is
  // posted as an empty one.
  const std::string body = request.body.value_or("");
  if (method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (method == "POST") {
    headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
    // Sent at once: no "Expect: 100-continue" round trip for larger bodies.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    // The explicit size lets a body containing zero bytes go out whole.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else {
    return base::Error{"METHOD:" + method};
  }

  CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) {
    std::string what = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    // The order of these tests decides the name. A time-out after the head has arrived is a
    // "BODY:" failure, and only one before it is "TIMEOUT".
    if (t.too_big) return base::Error{"BODY:answer larger than 16 MiB"};
    if (t.head_done) return base::Error{"BODY:" + what};
    if (code == CURLE_OPERATION_TIMEDOUT) return base::Error{"TIMEOUT"};
    if (is_connect_failure(code)) return base::Error{"CONNECT:" + what};
    return base::Error{"SEND:" + what};
  }
  RelayResponse out;
  // A 404 or 500 arrives here too: curl reports a completed exchange as success whatever its
  // status.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  // Converted only once the body is complete, so a character split between two chunks is not taken
  // for an invalid sequence.
  out.body = base::utf8_lossy(t.body);
  return out;
}

// connect_to is left empty, so a command call cannot redirect the site's name.
shell::Answer cmd_net_request(shell::Invocation& inv) {
  RelayRequest req;
  req.method = inv.text("method");
  req.url = inv.text("url");
  req.body = inv.opt_text("body");
  req.timeout_ms = inv.opt_u64("timeoutMs");
  auto r = relay(req);
  if (!r.ok()) return shell::Answer::of_error(r.error());
  // Members in the order the page documents: status, then body.
  return shell::Answer{shell::Answer::Kind::Json,
                       "{\"status\":" + std::to_string(r->status) + ",\"body\":" + shell::json(r->body).dump() + "}"};
}

namespace {
using shell::CommandKind;
// command_rows hands out a view of this array, which lives as long as the program.
constexpr shell::CommandRow kRows[] = {
    {"net_request", CommandKind::Async, "frame", &cmd_net_request},
};
}  // namespace

std::span<const shell::CommandRow> command_rows() { return kRows; }

}  // namespace vesk::network
