// Rules of the asset scheme that need no web view: which local paths it may serve and which byte range a
// Range header asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::shell {

// Glob match over a whole text: "**" any run of characters, "*" any run without "/" (or with it, for URL
// patterns, when `star_crosses_slash`), "?" one character. Case-sensitive.
bool glob_match(std::string_view pattern, std::string_view path, bool star_crosses_slash = false);

class AssetScope {
 public:
  // Patterns in order; "$HOME" at their start stands for the home folder.
  AssetScope(std::vector<std::string> patterns, std::string home);
  // The path must be absolute; it is normalised lexically ("..", ".", doubled slashes) before matching.
  bool allows(std::string_view path) const;

 private:
  std::vector<std::string> patterns_;
};

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};

struct RangeAnswer {
  enum class Kind { Whole, Partial, Unsatisfiable } kind = Kind::Whole;
  ByteRange range;
};

// Reads a Range header against a file of `size` bytes. Absent, malformed or multi-range headers serve the
// whole file; a syntactically valid range that lies past the end is unsatisfiable.
RangeAnswer parse_range(std::optional<std::string_view> header, std::uint64_t size);

// The MIME type of a file by its extension (lower-cased), "application/octet-stream" when unknown.
std::string_view mime_for_path(std::string_view path);

// Percent-decodes a URL path; nullopt for a malformed escape or an encoded NUL.
std::optional<std::string> percent_decode(std::string_view s);

}  // namespace vesk::shell
