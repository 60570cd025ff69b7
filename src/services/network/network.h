// The page's HTTP relay: one GET or POST through libcurl, outside the web view's cross-origin rules, to the
// product's web site or the loopback address only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/command_table.h"

namespace vesk::network {

// The product's web site; the update feed and the usage reports live there too.
inline constexpr std::string_view kSiteHost = "vesk.tavren.app";
// Bigger answers fail with "BODY:" rather than filling memory.
inline constexpr std::size_t kMaxAnswerBytes = 16u << 20;

// Whether the page may reach this URL. The text is parsed, not prefix-matched alone: the site needs https and
// exactly its host; the loopback address needs http, host 127.0.0.1, a numeric port and no user info, so
// "http://127.0.0.1:@evil.example/" is refused.
bool relay_url_allowed(std::string_view url);

struct RelayRequest {
  std::string method;
  std::string url;
  std::optional<std::string> body;
  std::optional<std::uint64_t> timeout_ms;
  // Tests only: curl's "host:port:addr:port" rewrites, so that the site's name can reach a loopback server.
  std::vector<std::string> connect_to;
};

struct RelayResponse {
  long status = 0;
  std::string body;  // valid UTF-8: every invalid sequence replaced by U+FFFD
};

// The connect and total time-outs in milliseconds for a call's `timeoutMs`.
std::pair<std::uint64_t, std::uint64_t> relay_timeouts(std::optional<std::uint64_t> timeout_ms);

// The whole call, with the page's error texts: "URL_NOT_ALLOWED", "CLIENT:…", "METHOD:…", "TIMEOUT",
// "CONNECT:…", "SEND:…", "BODY:…".
base::Result<RelayResponse> relay(const RelayRequest& request);

shell::Answer cmd_net_request(shell::Invocation& inv);

std::span<const shell::CommandRow> command_rows();

}  // namespace vesk::network
