/*
 * Settles questions about a file request from its text alone, without touching the file system. A
 * path is allowed when its normalised form matches one of the patterns kept at construction. The
 * range reader, the type lookup and the percent decoder share no state with that check, and each
 * has a fallback for input it cannot read: the whole file, the generic type or no value. The path
 * check does not decode escapes, so an escaped path has to be decoded before it is asked about.
 */
#include "shell/asset_scope.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <utility>

namespace vesk::shell {

bool glob_match(std::string_view pat, std::string_view s, bool star_crosses_slash) {
  // Iterative matcher with one backtrack point per star kind; "**" may cross "/".
  std::size_t p = 0, i = 0;
  // Where to resume after a mismatch: star_p is the pattern position just past the latest star,
  // star_i the end of the text that star has taken so far.
  std::size_t star_p = std::string_view::npos, star_i = 0;
  bool star_any = false;
  while (i < s.size()) {
    if (p < pat.size() && pat[p] == '*') {
      bool doubled = p + 1 < pat.size() && pat[p + 1] == '*';
      star_any = doubled || star_crosses_slash;
      p += doubled ? 2 : 1;
      // A star takes nothing at first. Each later mismatch gives it one more character, so "a*c"
      // against "abbc" lets the star grow to "bb" before "c" fits.
      star_p = p;
      star_i = i;
      continue;
    }
    if (p < pat.size() && (pat[p] == '?' || pat[p] == s[i])) {
      ++p;
      ++i;
      continue;
    }
    if (star_p != std::string_view::npos && (star_any || s[star_i] != '/')) {
      p = star_p;
      i = ++star_i;
      continue;
    }
    return false;
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

AssetScope::AssetScope(std::vector<std::string> patterns, std::string home) {
  for (auto& p : patterns) {
    if (p.rfind("$HOME", 0) == 0) {
      // Without a home folder the pattern is dropped; otherwise "$HOME/x" would turn into "/x", a
      // path from the root.
      if (home.empty()) continue;
      while (home.size() > 1 && home.back() == '/') home.pop_back();
      // Home's trailing slashes are gone by now, as a doubled slash would not match a normalised
      // path: "/home/u/" and "$HOME/docs" give "/home/u/docs".
      p = home + p.substr(5);
    }
    patterns_.push_back(std::move(p));
  }
}

bool AssetScope::allows(std::string_view path) const {
  if (path.empty() || path.front() != '/') return false;
  auto norm = std::filesystem::path(std::string(path)).lexically_normal().string();
  // Normalising keeps a final slash, so "/a/b/../c/" becomes "/a/c/" and is matched as "/a/c".
  if (norm.size() > 1 && norm.back() == '/') norm.pop_back();
  return std::any_of(patterns_.begin(), patterns_.end(), [&](const std::string& p) { return glob_match(p, norm); });
}

RangeAnswer parse_range(std::optional<std::string_view> header, std::uint64_t size) {
  RangeAnswer whole;
  if (!header) return whole;
  std::string_view h = *header;
  while (!h.empty() && h.front() == ' ') h.remove_prefix(1);
  if (h.rfind("bytes=", 0) != 0) return whole;
  h.remove_prefix(6);
  if (h.find(',') != std::string_view::npos) return whole;
  auto dash = h.find('-');
  if (dash == std::string_view::npos) return whole;
  auto a = h.substr(0, dash), b = h.substr(dash + 1);
  auto trim = [](std::string_view v) {
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    return v;
  };
  a = trim(a);
  b = trim(b);
  // The whole text must be digits that fit 64 bits; a sign, trailing characters or an overflow
  // make the header malformed.
  auto num = [](std::string_view v, std::uint64_t& out) {
    if (v.empty()) return false;
    auto r = std::from_chars(v.data(), v.data() + v.size(), out);
    return r.ec == std::errc() && r.ptr == v.data() + v.size();
  };
  RangeAnswer ans;
  ans.kind = RangeAnswer::Kind::Partial;
  if (a.empty()) {  // suffix range: the last N bytes
    std::uint64_t n = 0;
    if (!num(b, n)) return whole;
    if (n == 0 || size == 0) return {RangeAnswer::Kind::Unsatisfiable, {}};
    // Asking for more than there is gives everything: "bytes=-500" on 200 bytes yields 0 to 199.
    n = std::min(n, size);
    ans.range = {size - n, size - 1};
    return ans;
  }
  std::uint64_t first = 0, last = 0;
  if (!num(a, first)) return whole;
  if (b.empty()) {
    last = size == 0 ? 0 : size - 1;
  } else {
    if (!num(b, last) || last < first) return whole;
    // An end past the file is cut to its last byte, "bytes=0-999" on 100 bytes giving 0 to 99. The
    // size test keeps size - 1 from wrapping on an empty file.
    if (size > 0) last = std::min(last, size - 1);
  }
  // Also catches every explicit start on an empty file, since 0 >= 0.
  if (first >= size) return {RangeAnswer::Kind::Unsatisfiable, {}};
  ans.range = {first, last};
  return ans;
}

std::string_view mime_for_path(std::string_view path) {
  // The array size must equal the number of rows: a spare row would hold two empty strings and
  // give a name ending in a dot an empty type.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 40> table{{
      {"html", "text/html"}, {"htm", "text/html"}, {"js", "text/javascript"}, {"mjs", "text/javascript"},
      {"css", "text/css"}, {"json", "application/json"}, {"map", "application/json"}, {"svg", "image/svg+xml"},
      {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
      {"webp", "image/webp"}, {"avif", "image/avif"}, {"bmp", "image/bmp"}, {"ico", "image/x-icon"},
      {"wasm", "application/wasm"}, {"woff", "font/woff"}, {"woff2", "font/woff2"}, {"ttf", "font/ttf"},
      {"otf", "font/otf"}, {"pdf", "application/pdf"}, {"mp4", "video/mp4"}, {"m4v", "video/mp4"},
      {"webm", "video/webm"}, {"mov", "video/quicktime"}, {"mp3", "audio/mpeg"}, {"wav", "audio/wav"},
      {"ogg", "audio/ogg"}, {"oga", "audio/ogg"}, {"opus", "audio/ogg"}, {"flac", "audio/flac"},
      {"m4a", "audio/mp4"}, {"aac", "audio/aac"}, {"txt", "text/plain"}, {"md", "text/markdown"},
      {"xml", "application/xml"}, {"bcmap", "application/octet-stream"}, {"csv", "text/csv"},
      {"txt", "text/plain"},
  }};
  auto slash = path.find_last_of('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.find_last_of('.');
  // A name whose only dot comes first, such as ".css", counts as having no extension.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [e, m] : table) {
    if (e == ext) return m;
  }
  return "application/octet-stream";
}

// Decodes in one pass, so "%252F" becomes "%2F" and not a slash; "+" stays as it is.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must be present: "%4" at the end of the text is malformed.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return std::nullopt;
    out.push_back(c);
    i += 2;
  }
  return out;
}

}  // namespace vesk::shell
