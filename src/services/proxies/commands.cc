/*
 * Merges the static proxies with those a PAC script names into one short list, and answers it as
 * the JSON of a shell command.
 */
#include <string>

#include "services/proxies/proxies.h"

namespace vesk::proxies {

std::vector<std::string> system_proxies(const ProxySettings& settings, const std::string& probe_url,
                                        PacLimits limits) {
  ParsedProxies fixed = settings.static_enabled ? parse_proxy_server(settings.static_text) : ParsedProxies{};
  std::string pac_url(settings.pac_url);
  // Trim ASCII white space at both ends.
  auto first = pac_url.find_first_not_of(" \t\r\n\f\v");
  // An address of white space alone becomes empty, which skips the PAC step.
  pac_url = first == std::string::npos ? "" : pac_url.substr(first, pac_url.find_last_not_of(" \t\r\n\f\v") - first + 1);
  ParsedProxies pac = pac_url.empty() ? ParsedProxies{} : evaluate_pac(pac_url, probe_url, limits);
  std::vector<std::string> out = fixed.main;
  for (const auto& u : pac.main) push_unique(out, u);
  for (const auto& u : fixed.socks4a) push_unique(out, u);
  for (const auto& u : pac.socks4a) push_unique(out, u);
  // Cuts from the end: two static, one PAC and two socks4a entries, all different, leave one
  // socks4a.
  if (out.size() > kMaxProxies) out.resize(kMaxProxies);
  return out;
}

shell::Answer cmd_system_proxies(shell::Invocation& inv) {
  auto probe = inv.app().state().get<ProbeUrl>();
  std::string url = probe ? probe->url : std::string(kBuiltInProbeUrl);
  try {
    return shell::Answer::of_json(system_proxies(read_proxy_settings(), url));
  } catch (...) {
    // An exception from reading the settings up to building the JSON becomes an empty array, so
    // the caller sees no proxies instead of an error.
    return shell::Answer::of_json(shell::json::array());
  }
}

namespace {
using shell::CommandKind;
constexpr shell::CommandRow kRows[] = {
    {"system_proxies", CommandKind::Async, "frame", &cmd_system_proxies},
};
}  // namespace

std::span<const shell::CommandRow> command_rows() { return kRows; }

}  // namespace vesk::proxies
