/*
 * Turns a media URL into a decoded file path or a reason for refusal. rules_from_environment reads
 * the scope and key from the process's environment, and media_target then tests scheme and host,
 * key, decoding and scope in that order. The key comes before the path, so a URL without it learns
 * nothing about the scope. The scope is tested on the decoded path, the same string that is
 * returned for opening.
 */
#include "shell/media/media_request.h"

#include <cstdlib>

#include "shell/asset_scope.h"

namespace vesk::shell::media {

namespace {

// Compares without stopping at the first difference, so the time taken says nothing of the key.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

MediaRules rules_from_environment() {
  const char* scope = std::getenv(kScopeVariable);
  const char* key = std::getenv(kKeyVariable);
  if (!scope || !key) return {};
  MediaRules rules;
  rules.key = key;
  std::string_view rest(scope);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    auto line = rest.substr(0, nl);
    if (!line.empty()) rules.scope.emplace_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return rules;
}

MediaTarget media_target(std::string_view uri, const MediaRules& rules) {
  constexpr std::string_view kAuthority = "://localhost/";
  if (uri.substr(0, kMediaScheme.size()) != kMediaScheme || uri.substr(kMediaScheme.size(), kAuthority.size()) != kAuthority) {
    return {{}, "not a local asset URL"};
  }
  std::string_view rest = uri.substr(kMediaScheme.size() + kAuthority.size() - 1);  // from the path's "/"
  // The fragment goes first, since a "?" after the "#" belongs to it and starts no query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  std::string_view query;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  std::optional<std::string_view> key;
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    if (pair.substr(0, kKeyParameter.size()) == kKeyParameter && pair.size() > kKeyParameter.size() &&
        pair[kKeyParameter.size()] == '=') {
      // When the parameter is repeated, the last one counts. Its value is compared as written,
      // without percent-decoding.
      key = pair.substr(kKeyParameter.size() + 1);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  if (rules.key.empty() || !key || !same_key(*key, rules.key)) return {{}, "not asked for by the application's page"};
  auto path = percent_decode(rest);
  if (!path) return {{}, "malformed path"};
  AssetScope scope(rules.scope, "");
  if (!scope.allows(*path)) return {{}, "outside the asset scope"};
  return {std::move(*path), {}};
}

}  // namespace vesk::shell::media
