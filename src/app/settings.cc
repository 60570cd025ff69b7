/*
 * Turns environment variables into two settings, reading them through a caller-supplied function,
 * so values can be given without touching the real environment. A refused value leaves the site's
 * own collector, or the updater configuration, in place.
 */
#include "app/settings.h"

#include <cstdlib>

#include "services/network/network.h"

namespace vesk::app {

std::optional<std::string> read_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string telemetry_collector_url(const EnvReader& env) {
  static constexpr const char* kSiteCollector = "https://vesk.tavren.app/api/telemetry";
  auto url = env("VESK_TELEMETRY_URL");
  if (!url || url->empty() || !network::relay_url_allowed(*url)) return kSiteCollector;
  return *url;
}

bool apply_update_test_feed(updates::UpdaterConfig& config, const EnvReader& env) {
  auto feed = env("VESK_UPDATE_FEED");
  auto key = env("VESK_UPDATE_PUBKEY");
  if (!feed || !key || key->empty()) return false;
  // The relay's loopback rule: http, host 127.0.0.1, a numeric port, no user info.
  if (!feed->starts_with("http://127.0.0.1:") || !network::relay_url_allowed(*feed)) return false;
  // The key is decoded before the first assignment, so one that does not decode leaves `config`
  // wholly as it was.
  if (!updates::decode_public_key(*key).ok()) return false;
  config.endpoints = {*feed};
  config.pubkey = *key;
  config.allow_loopback_http = true;
  return true;
}

}  // namespace vesk::app
