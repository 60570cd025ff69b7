/*
 * Turns proxy descriptions in several notations into checked proxy URLs. parse_proxy_server splits
 * a list text into tokens, takes key, scheme, host and port from each, and has proxy_url build the
 * URL. pac_answer_to_proxy_text rewrites a PAC answer in that same list notation, so one parser
 * serves both. An entry that cannot be used is skipped and the rest still count. No state is kept
 * between calls.
 */
#include <curl/curl.h>
#include <glib.h>

#include <algorithm>
#include <memory>

#include "services/proxies/proxies.h"

namespace vesk::proxies {

namespace {

// The code point at `pos` and its length; an invalid byte counts as one non-space character.
std::pair<gunichar, std::size_t> code_point_at(std::string_view text, std::size_t pos) {
  const char* p = text.data() + pos;
  gunichar c = g_utf8_get_char_validated(p, static_cast<gssize>(text.size() - pos));
  // GLib answers -1 for an invalid sequence and -2 for one cut short. The length of 1 keeps the
  // loops that step by it moving.
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return {0xFFFD, 1};
  return {c, static_cast<std::size_t>(g_utf8_next_char(p) - p)};
}

// len is set whether or not a space was found, since callers use it to reach the next code point.
bool is_space_at(std::string_view text, std::size_t pos, std::size_t& len) {
  auto [c, n] = code_point_at(text, pos);
  len = n;
  return g_unichar_isspace(c);
}

bool holds_space(std::string_view text) {
  for (std::size_t i = 0, n = 0; i < text.size(); i += n) {
    if (is_space_at(text, i, n)) return true;
  }
  return false;
}

std::string_view trim(std::string_view s) {
  // Leading white space, code point by code point.
  for (std::size_t n = 0; !s.empty() && is_space_at(s, 0, n);) s.remove_prefix(n);
  // Trailing: walk forward, remembering where the last non-space ended.
  std::size_t end = 0;
  // Going backward by bytes could land inside a multi-byte character, so the end is found from the
  // front.
  for (std::size_t i = 0, n = 0; i < s.size(); i += n) {
    if (!is_space_at(s, i, n)) end = i + n;
  }
  return s.substr(0, end);
}

// Changes only A to Z, whatever the locale, so bytes of multi-byte characters pass through
// untouched.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

// "+8080" gives 8080, while "", "80a" and "65536" give none. "0" passes here and is refused by
// proxy_url.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(ch - '0');
    // Tested after each digit, so v never exceeds 655359 and a long run of digits cannot overflow
    // it.
    if (v > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

bool parses_with_host(const std::string& url) {
  struct Deleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
  };
  std::unique_ptr<CURLU, Deleter> u(curl_url());
  // socks5h and socks4a are not schemes curl transfers with, so without this flag their URLs would
  // be refused.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  char* host = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return false;
  bool ok = *host != '\0';
  curl_free(host);
  return ok;
}

}  // namespace

std::optional<std::string> proxy_url(std::string_view scheme, std::string_view host_in, std::uint16_t port) {
  std::string_view host = trim(host_in);
  if (auto at = host.find("://"); at != std::string_view::npos) host = host.substr(at + 3);
  if (auto slash = host.find('/'); slash != std::string_view::npos) host = host.substr(0, slash);
  host = trim(host);
  if (port == 0 || host.empty() || holds_space(host) || host.find(',') != std::string_view::npos) return std::nullopt;
  std::string h(host);
  // A bare IPv6 address needs brackets to keep its colons apart from the port: "::1" becomes
  // "[::1]".
  if (h.find(':') != std::string::npos && h.front() != '[') h = "[" + h + "]";
  std::string url = std::string(scheme) + "://" + h + ":" + std::to_string(port);
  if (!parses_with_host(url)) return std::nullopt;
  return url;
}

void push_unique(std::vector<std::string>& list, const std::string& text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

ParsedProxies parse_proxy_server(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  for (std::size_t i = 0, n = 0; i < text.size(); i += n) {
    // is_space_at must stay first in this condition, because it sets n, the step of the loop, even
    // when the character is a comma or semicolon.
    bool sep = is_space_at(text, i, n) || text[i] == ',' || text[i] == ';';
    if (sep) {
      if (i > start) tokens.push_back(text.substr(start, i - start));
      start = i + n;
    }
  }
  if (start < text.size()) tokens.push_back(text.substr(start));

  // One list per kind, so the result is ordered by kind and not by place in the text.
  std::vector<std::string> https, http, socks5h, socks4a;
  for (std::string_view token : tokens) {
    std::string key;
    std::string_view value = token;
    // "https=p:8080" gives key "https" and value "p:8080"; without "=" the key stays empty.
    if (auto eq = token.find('='); eq != std::string_view::npos) {
      key = ascii_lower(trim(token.substr(0, eq)));
      value = trim(token.substr(eq + 1));
    }
    std::string scheme;
    std::string_view rest = value;
    if (auto sep = value.find("://"); sep != std::string_view::npos) {
      scheme = ascii_lower(value.substr(0, sep));
      rest = value.substr(sep + 3);
      if (auto slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(0, slash);
    }
    // The last colon, so "[::1]:3128" splits into "[::1]" and "3128". A token without a port is
    // skipped.
    auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) continue;
    auto port = parse_port(rest.substr(colon + 1));
    if (!port) continue;
    std::string_view host = rest.substr(0, colon);
    if (key == "socks" || (scheme.size() >= 5 && scheme.starts_with("socks"))) {
      if (auto u = proxy_url("socks5h", host, *port)) socks5h.push_back(*u);
      if (auto u = proxy_url("socks4a", host, *port)) socks4a.push_back(*u);
      continue;
    }
    const char* url_scheme = scheme == "https" ? "https" : "http";
    auto u = proxy_url(url_scheme, host, *port);
    if (!u) continue;
    if (key.empty() || key == "http") {
      http.push_back(*u);
    } else if (key == "https") {
      https.push_back(*u);
    }
  }
  ParsedProxies out;
  // The first copy wins: "http=p:1;https=p:1" leaves one entry, in the https place.
  for (const auto* list : {&https, &http, &socks5h}) {
    for (const auto& u : *list) push_unique(out.main, u);
  }
  for (const auto& u : socks4a) push_unique(out.socks4a, u);
  return out;
}

std::string updater_probe_url(std::span<const std::string> endpoints) {
  if (endpoints.empty()) return std::string(kBuiltInProbeUrl);
  return endpoints.front();
}

// "PROXY a:80; SOCKS b:1080; DIRECT" becomes "a:80;socks=b:1080".
std::string pac_answer_to_proxy_text(std::string_view answer) {
  std::string out;
  std::size_t start = 0;
  while (start <= answer.size()) {
    auto end = answer.find(';', start);
    if (end == std::string_view::npos) end = answer.size();
    std::string_view entry = answer.substr(start, end - start);
    // After the last entry this is size + 1, which ends the loop; an empty answer makes one pass
    // and adds nothing.
    start = end + 1;
    auto first = entry.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) continue;
    entry = entry.substr(first);
    auto gap = entry.find_first_of(" \t");
    std::string kind = ascii_lower(entry.substr(0, gap));
    // A word standing alone, as in "DIRECT", has no address and is skipped below.
    std::string_view where = gap == std::string_view::npos ? std::string_view{} : entry.substr(gap);
    auto w = where.find_first_not_of(" \t");
    where = w == std::string_view::npos ? std::string_view{} : where.substr(w);
    if (auto e = where.find_first_of(" \t\r\n"); e != std::string_view::npos) where = where.substr(0, e);
    if (where.empty()) continue;
    std::string item;
    if (kind == "proxy" || kind == "http") {
      item = std::string(where);
    } else if (kind == "https") {
      item = "https://" + std::string(where);
    } else if (kind == "socks" || kind == "socks5" || kind == "socks4") {
      // The version number is dropped here, as parse_proxy_server makes both SOCKS forms from this
      // key.
      item = "socks=" + std::string(where);
    } else {
      continue;  // DIRECT and anything unknown
    }
    if (!out.empty()) out += ';';
    out += item;
  }
  return out;
}

}  // namespace vesk::proxies
