#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "app/settings.h"
#include "base/base64.h"

namespace vesk::app {
namespace {

EnvReader env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

const std::string kSite = "https://vesk.tavren.app/api/telemetry";

TEST(Settings, TheCollectorIsTheSiteUnlessAnAddressTheRelayTakesIsSet) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, kSite},
      {"", kSite},
      {"http://127.0.0.1:4318/api/telemetry", "http://127.0.0.1:4318/api/telemetry"},
      {"https://vesk.tavren.app/other", "https://vesk.tavren.app/other"},
      // Elsewhere, or the loopback address without a port or with user info, keeps the site.
      {"https://collector.example/api/telemetry", kSite},
      {"http://127.0.0.1/api/telemetry", kSite},
      {"http://127.0.0.1:@evil.example/", kSite},
      {"http://vesk.tavren.app/api/telemetry", kSite},
  };
  for (const auto& [value, expected] : cases) {
    std::map<std::string, std::string> vars;
    if (value) vars["VESK_TELEMETRY_URL"] = *value;
    EXPECT_EQ(telemetry_collector_url(env_of(vars)), expected) << value.value_or("(unset)");
  }
}

TEST(Settings, OnlyALoopbackFeedWithItsKeyReplacesTheUpdater) {
  const std::string key = base::base64_encode(std::string("Ed") + std::string(40, '\x07'));
  const std::string feed = "http://127.0.0.1:5001/latest.json";
  struct Case {
    std::optional<std::string> feed, key;
    bool applied;
  };
  const Case cases[] = {
      {feed, key, true},
      {feed, std::nullopt, false},
      {std::nullopt, key, false},
      {"https://updates.example/latest.json", key, false},
      {"http://127.0.0.1/latest.json", key, false},
      {"http://127.0.0.1:5001@evil.example/latest.json", key, false},
      {feed, "not a key", false},
  };
  for (const auto& c : cases) {
    updates::UpdaterConfig config;
    config.endpoints = {"https://vesk.tavren.app/update/latest.json"};
    config.pubkey = "configured";
    std::map<std::string, std::string> vars;
    if (c.feed) vars["VESK_UPDATE_FEED"] = *c.feed;
    if (c.key) vars["VESK_UPDATE_PUBKEY"] = *c.key;
    EXPECT_EQ(apply_update_test_feed(config, env_of(vars)), c.applied) << c.feed.value_or("-");
    if (c.applied) {
      EXPECT_EQ(config.endpoints, std::vector<std::string>{feed});
      EXPECT_EQ(config.pubkey, key);
      EXPECT_TRUE(config.allow_loopback_http);
    } else {
      EXPECT_EQ(config.endpoints, std::vector<std::string>{"https://vesk.tavren.app/update/latest.json"});
      EXPECT_EQ(config.pubkey, "configured");
      EXPECT_FALSE(config.allow_loopback_http);
    }
  }
}

}  // namespace
}  // namespace vesk::app
