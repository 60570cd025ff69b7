/*
 * Derives host names from one secret and checks a request's host and path against them.
 * folder_host cuts a folder into segments, joins them again in one spelling, and puts their count
 * and a keyed digest into the host. admits reads the count back, rebuilds that prefix from the
 * requested path and compares digests, so no list of granted folders is kept. Both directions must
 * go through segments_of and folder_text, or equal folders would yield different digests.
 */
#include "shell/load_grant.h"

#include <glib.h>

#include <charconv>
#include <optional>
#include <vector>

namespace vesk::shell {

namespace {

constexpr std::string_view kPagePrefix = "page-";
constexpr std::string_view kFolderPrefix = "dir-";
constexpr std::size_t kMacHexLength = 32;

// The segments of an absolute path, or nothing when one of them is "." or ".." (a decoded "%2E%2E" is not
// resolved by the URL parser, so it must not climb out of a granted folder here).
std::optional<std::vector<std::string_view>> segments_of(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (seg == "." || seg == "..") return std::nullopt;
    if (!seg.empty()) out.push_back(seg);
    i = j + 1;
  }
  return out;
}

// Puts a slash after each segment, so "/a//b" and "/a/b/" both come out as "/a/b/". `depth` must
// not exceed segs.size(), since the index is not checked here.
std::string folder_text(const std::vector<std::string_view>& segs, std::size_t depth) {
  std::string folder = "/";
  for (std::size_t k = 0; k < depth; ++k) {
    folder += segs[k];
    folder += '/';
  }
  return folder;
}

bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t k = 0; k < a.size(); ++k) diff |= static_cast<unsigned char>(a[k] ^ b[k]);
  return diff == 0;
}

std::string random_secret() {
  std::string hex;
  for (int k = 0; k < 4; ++k) {
    char part[9];
    g_snprintf(part, sizeof part, "%08x", g_random_int());
    hex += part;
  }
  return hex;
}

}  // namespace

LoadGrants::LoadGrants() : LoadGrants(random_secret()) {}

// page_host_ reads the member, not the parameter, which has been moved from by then. This needs
// secret_ to stay declared before page_host_.
LoadGrants::LoadGrants(std::string secret) : secret_(std::move(secret)), page_host_(std::string(kPagePrefix) + secret_) {}

std::string LoadGrants::mac(std::string_view folder) const {
  GHmac* h = g_hmac_new(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(secret_.data()), secret_.size());
  g_hmac_update(h, reinterpret_cast<const guchar*>(folder.data()), static_cast<gssize>(folder.size()));
  std::string hex = g_hmac_get_string(h);
  g_hmac_unref(h);
  // SHA-256 gives 64 hex digits; the host keeps the first 32, which are 128 bits.
  return hex.substr(0, kMacHexLength);
}

std::string LoadGrants::folder_host(std::string_view folder) const {
  auto segs = segments_of(folder);
  if (!segs || segs->empty()) return {};
  return std::string(kFolderPrefix) + std::to_string(segs->size()) + "-" + mac(folder_text(*segs, segs->size()));
}

bool LoadGrants::admits(std::string_view host, std::string_view path) const {
  if (same_text(host, page_host_)) return true;
  if (host.substr(0, kFolderPrefix.size()) != kFolderPrefix) return false;
  host.remove_prefix(kFolderPrefix.size());
  std::size_t dash = host.find('-');
  if (dash == std::string_view::npos) return false;
  std::size_t depth = 0;
  // For "dir-2-<mac>" and "/a/b/c.png" the depth is 2 and the digest is taken over "/a/b/". The
  // number must end exactly at the dash, so "dir-2x-<mac>" is refused.
  auto [end, ec] = std::from_chars(host.data(), host.data() + dash, depth);
  if (ec != std::errc{} || end != host.data() + dash || depth == 0) return false;
  auto segs = segments_of(path);
  // The file itself lies below the folder.
  if (!segs || segs->size() <= depth) return false;
  return same_text(host.substr(dash + 1), mac(folder_text(*segs, depth)));
}

std::string_view url_host(std::string_view url) {
  std::size_t start = url.find("://");
  if (start == std::string_view::npos) return {};
  start += 3;
  std::size_t end = url.find_first_of("/?#", start);
  return url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

}  // namespace vesk::shell
