// Which local file a media URL of the asset scheme names, judged where GStreamer runs: in the web process,
// which knows neither the requesting frame nor its origin. So the URL must carry the key only our own page
// was given at start, and its path must lie within the asset scope, as the scheme handler would demand.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::shell::media {

inline constexpr std::string_view kMediaScheme = "vesk-asset";
// The query parameter that carries the key.
inline constexpr std::string_view kKeyParameter = "vesk-media-key";
// What the web process inherits from the program: the scope's patterns ("$HOME" already replaced), one a
// line, and the key.
inline constexpr const char* kScopeVariable = "VESK_ASSET_SCOPE";
inline constexpr const char* kKeyVariable = "VESK_MEDIA_KEY";

struct MediaRules {
  std::vector<std::string> scope;  // glob patterns, absolute
  std::string key;                 // empty: nothing is served
};

// The rules as the program handed them down; none at all when either variable is missing.
MediaRules rules_from_environment();

struct MediaTarget {
  std::string path;    // the decoded absolute path
  std::string refusal;  // why not, when `path` is empty
};

// Reads "vesk-asset://localhost/<percent-encoded path>?...&vesk-media-key=<key>" and judges it.
MediaTarget media_target(std::string_view uri, const MediaRules& rules);

}  // namespace vesk::shell::media
