// The few settings the program reads from its environment besides VESK_HOME: where usage reports go, and, for
// tests on the loopback address only, which update feed and key the updater uses.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "services/updates/updates.h"

namespace vesk::app {

// Reads one environment variable; none when it is not set.
using EnvReader = std::function<std::optional<std::string>(const char*)>;
std::optional<std::string> read_env(const char* name);

// VESK_TELEMETRY_URL: the collector of usage reports. Only an address the HTTP relay would take (the site
// over https, or http://127.0.0.1:<port>); anything else keeps the site's own.
std::string telemetry_collector_url(const EnvReader& env);

// VESK_UPDATE_FEED and VESK_UPDATE_PUBKEY together: a feed on http://127.0.0.1:<port> and the minisign key it
// is signed with replace the configured ones, and plain http to the loopback address is allowed. A feed
// anywhere else, or either one alone, changes nothing: no setting points updates at another site or key.
bool apply_update_test_feed(updates::UpdaterConfig& config, const EnvReader& env);

}  // namespace vesk::app
