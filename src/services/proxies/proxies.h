// The system's proxies as a short list of proxy URLs, for the update check's fallback: the environment's
// proxy variables, GNOME's proxy settings and the PAC script those settings name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command_table.h"

namespace vesk::proxies {

// The address handed to the PAC script; the update feed's first endpoint.
inline constexpr std::string_view kBuiltInProbeUrl = "https://vesk.tavren.app/update/latest.json";
inline constexpr std::size_t kMaxProxies = 4;

struct ParsedProxies {
  std::vector<std::string> main;     // https entries, then http, then socks5h, each once
  std::vector<std::string> socks4a;  // socks4a entries, each once
};

// "scheme://host:port", or none when the host or port cannot make a URL.
std::optional<std::string> proxy_url(std::string_view scheme, std::string_view host, std::uint16_t port);
void push_unique(std::vector<std::string>& list, const std::string& text);
// A proxy list text: entries split at white space, "," and ";", each "[key=][scheme://]host:port".
ParsedProxies parse_proxy_server(std::string_view text);

// The updater's first configured endpoint, or the built-in feed address when there is none.
std::string updater_probe_url(std::span<const std::string> endpoints);
// Registered by the application at start, read by `system_proxies`.
struct ProbeUrl {
  std::string url;
};

// What the desktop names: the static proxy (a proxy list text, when one is on) and the PAC script's address.
struct ProxySettings {
  bool static_enabled = false;
  std::string static_text;
  std::string pac_url;
};
// From `https_proxy`, `http_proxy`, `all_proxy` (either case) and `org.gnome.system.proxy`.
ProxySettings read_proxy_settings();

// A PAC answer ("PROXY h:p; SOCKS h:p; DIRECT") as a proxy list text.
std::string pac_answer_to_proxy_text(std::string_view answer);

struct PacLimits {
  std::uint64_t fetch_ms = 8000;  // fetching the script, all of it
  std::uint64_t run_ms = 8000;    // FindProxyForURL, all of it
};
// Runs FindProxyForURL(url, host) of a script in JavaScriptCore with the standard helper functions; none
// when the script throws, answers no text or runs past the limit.
std::optional<std::string> run_pac_script(const std::string& script, const std::string& url, std::uint64_t run_ms);
// Fetches the script (http, https or file) and evaluates it for the probe URL; empty lists on any failure.
ParsedProxies evaluate_pac(const std::string& pac_url, const std::string& probe_url, PacLimits limits = {});

// The whole discovery: static entries, then the PAC's, then the socks4a ones, at most four.
std::vector<std::string> system_proxies(const ProxySettings& settings, const std::string& probe_url,
                                        PacLimits limits = {});


shell::Answer cmd_system_proxies(shell::Invocation& inv);

std::span<const shell::CommandRow> command_rows();

}  // namespace vesk::proxies
