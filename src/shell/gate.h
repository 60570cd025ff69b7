// Who may reach the command and asset schemes: only our own page, in one of our windows. WebKit sends no
// preflight to custom schemes, so another page could still cause a request; it is refused here before
// anything runs.
#pragma once

#include <optional>
#include <string_view>

namespace vesk::shell {

inline constexpr std::string_view kPageOrigin = "vesk://localhost";
inline constexpr std::string_view kPagePrefix = "vesk://localhost/";
// Page files any origin may load: the React 18 modules of the component preview.
inline constexpr std::string_view kPreviewModulesPrefix = "/preview-modules/";

struct GateRequest {
  bool from_our_window = false;             // the requesting web view belongs to a window of ours
  std::optional<std::string_view> view_uri;  // what that web view shows at its top level
  std::optional<std::string_view> origin;   // the Origin header
  std::optional<std::string_view> referer;  // the Referer header
  // Commands are always fetched with CORS and so carry an Origin; plain loads (images, media) may not.
  bool origin_required = true;
  // For a load without an Origin: its URL's host is the page host (`page_host`) or a folder grant that
  // admits its path (`folder_grant`). Any document in the window can start such a load, so the URL has
  // to show who made it.
  bool page_host = false;
  bool folder_grant = false;
};

inline bool page_request_allowed(const GateRequest& r) {
  if (!r.from_our_window || !r.view_uri || r.view_uri->substr(0, kPagePrefix.size()) != kPagePrefix) return false;
  if (r.origin) return *r.origin == kPageOrigin;  // a sandboxed frame sends "null"
  if (r.origin_required) return false;
  // A framed document's loads may name any referrer (or none); its folder grant is what admits them.
  if (r.folder_grant) return true;
  return r.page_host && (!r.referer || r.referer->substr(0, kPagePrefix.size()) == kPagePrefix);
}

}  // namespace vesk::shell
