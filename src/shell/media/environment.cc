#include "shell/media/environment.h"

#include <sys/random.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "shell/media/media_request.h"

namespace vesk::shell::media {

namespace {

std::string fresh_key() {
  unsigned char raw[16] = {};
  std::size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Without randomness no key is set, and the source serves nothing.
  if (got < sizeof raw) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : raw) {
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 15]);
  }
  return key;
}

// Adds `item` to a list variable unless it is there already.
void add_to_list(const char* name, const std::string& item, char separator) {
  const char* old = std::getenv(name);
  std::string value = old ? old : "";
  std::string_view rest(value);
  while (!rest.empty()) {
    auto sep = rest.find(separator);
    if (rest.substr(0, sep) == item) return;
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  value = value.empty() ? item : item + separator + value;
  ::setenv(name, value.c_str(), 1);
}

}  // namespace

std::string fixed_folder(const std::string& pattern) {
  auto wild = pattern.find_first_of("*?[");
  std::string head = pattern.substr(0, wild);
  if (wild == std::string::npos) {
    // A pattern naming one file: its folder.
    auto slash = head.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : head.substr(0, slash);
  }
  auto slash = head.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return head.substr(0, slash);
}

// Measured on WebKitGTK 2.50: it refuses to expose "/", "/home", the home folder and "/app" themselves and
// the kernel's and devices' folders; a folder inside the home folder it takes.
SandboxAnswer sandbox_answer(const std::string& folder, const std::string& home) {
  if (!home.empty() && folder == home) return SandboxAnswer::TooBroad;
  static constexpr std::string_view kBroad[] = {"/", "/home", "/root"};
  static constexpr std::string_view kSystem[] = {"/app", "/dev", "/proc", "/sys"};
  if (std::find(std::begin(kBroad), std::end(kBroad), folder) != std::end(kBroad)) return SandboxAnswer::TooBroad;
  for (auto sys : kSystem) {
    if (folder.compare(0, sys.size(), sys) == 0 && (folder.size() == sys.size() || folder[sys.size()] == '/')) {
      return SandboxAnswer::Never;
    }
  }
  return SandboxAnswer::Taken;
}

namespace {

bool inside_or_same(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

// A folder WebKit takes as it is, unless it holds a folder WebKit mounts writable inside the sandbox: a
// read-only folder above that one keeps bubblewrap from making its mount points, so such a folder is left
// out (exposing everything else in it could mean thousands of mounts, as in a busy /tmp). A folder too broad
// for WebKit goes in as what it holds, one level at a time.
void add_sandbox_entry(const std::string& path, const std::string& home, const std::vector<std::string>& writable,
                       std::vector<std::string>& out) {
  SandboxAnswer answer = sandbox_answer(path, home);
  if (answer == SandboxAnswer::Never) return;
  std::error_code ec;
  if (answer == SandboxAnswer::Taken) {
    bool holds_writable =
        std::any_of(writable.begin(), writable.end(), [&](const std::string& w) { return inside_or_same(w, path); });
    // WebKit wants every path to exist; a scope reaching into a missing folder has nothing to play there.
    if (!holds_writable && std::filesystem::exists(path, ec)) out.push_back(path);
    return;
  }
  for (auto it = std::filesystem::directory_iterator(path, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_symlink(type_ec)) continue;
    if (it->is_directory(type_ec) || it->is_regular_file(type_ec)) add_sandbox_entry(it->path().string(), home, writable, out);
  }
}

}  // namespace

MediaSetup prepare_media_playback(const std::vector<std::string>& scope, const std::string& home,
                                  const std::filesystem::path& plugin_dir, std::vector<std::string> writable) {
  for (auto& w : writable) {
    w = std::filesystem::path(w).lexically_normal().string();
    while (w.size() > 1 && w.back() == '/') w.pop_back();
  }
  MediaSetup setup;
  setup.key = fresh_key();
  std::string patterns;
  std::vector<std::string> folders;
  for (std::string p : scope) {
    if (p.rfind("$HOME", 0) == 0) {
      if (home.empty()) continue;
      std::string h = home;
      while (h.size() > 1 && h.back() == '/') h.pop_back();
      p = h + p.substr(5);
    }
    patterns += p + "\n";
    folders.push_back(fixed_folder(p));
  }
  ::setenv(kScopeVariable, patterns.c_str(), 1);
  ::setenv(kKeyVariable, setup.key.c_str(), 1);
  add_to_list("GST_PLUGIN_PATH", plugin_dir.string(), ':');
  add_to_list("WEBKIT_GST_ALLOWED_URI_PROTOCOLS", std::string(kMediaScheme), ',');

  setup.sandbox_paths.push_back(plugin_dir.string());
  std::string home_folder = home;
  while (home_folder.size() > 1 && home_folder.back() == '/') home_folder.pop_back();
  for (const auto& folder : folders) add_sandbox_entry(folder, home_folder, writable, setup.sandbox_paths);
  std::sort(setup.sandbox_paths.begin(), setup.sandbox_paths.end());
  setup.sandbox_paths.erase(std::unique(setup.sandbox_paths.begin(), setup.sandbox_paths.end()),
                            setup.sandbox_paths.end());
  // A folder inside another listed one adds nothing.
  std::vector<std::string> kept;
  for (const auto& p : setup.sandbox_paths) {
    bool inside = std::any_of(kept.begin(), kept.end(), [&](const std::string& k) {
      return p.size() > k.size() && p.compare(0, k.size(), k) == 0 && p[k.size()] == '/';
    });
    if (!inside) kept.push_back(p);
  }
  setup.sandbox_paths = std::move(kept);
  return setup;
}

}  // namespace vesk::shell::media
