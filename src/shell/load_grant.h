// Loads that carry no Origin header (images, scripts, style sheets, frames, media posters) prove where they
// come from by the host of their URL. Our own page's URLs name the page host, a secret of this process that
// only the top-level page is told. A document shown in a sandboxed frame gets a folder host instead: an
// HMAC of the document's folder under the same secret, with the folder's depth, so that its loads (and the
// URLs its scripts build relative to them) reach the files under that folder and nothing else, whether the
// file exists or not.
#pragma once

#include <string>
#include <string_view>

namespace vesk::shell {

class LoadGrants {
 public:
  // A fresh random secret.
  LoadGrants();
  explicit LoadGrants(std::string secret);

  const std::string& secret() const { return secret_; }
  // "page-" + the secret.
  const std::string& page_host() const { return page_host_; }
  // "dir-<depth>-<mac>" for an absolute folder ("/a/b/" or "/a/b"); empty for the root or a path with
  // "." or ".." segments.
  std::string folder_host(std::string_view folder) const;
  // Whether a load of the percent-decoded `path` through a URL of host `host` is admitted.
  bool admits(std::string_view host, std::string_view path) const;

 private:
  std::string mac(std::string_view folder) const;
  std::string secret_;
  std::string page_host_;
};

// The host of an absolute URL ("scheme://host/..."), empty when it has none.
std::string_view url_host(std::string_view url);

}  // namespace vesk::shell
