/*
 * Works out per-user folders from environment variables, falling back on the password database,
 * the temporary folder or the current folder. The runtime, data and temporary folder variables
 * count only when they hold an absolute path. `private_temp_dir` puts its candidates through
 * `ensure_private_dir`, which creates and checks them; the other lookups create nothing.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vesk::platform {

namespace fs = std::filesystem;
using base::Error;
using base::Result;

Result<void> ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  // A failure here is not reported on the spot, because the mkdir below then fails and gives the
  // reason.
  if (!dir.parent_path().empty()) fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Error{"cannot create " + dir.string() + ": " + std::strerror(errno)};
  }
  struct stat st{};
  // lstat does not follow links, so a link under this name fails the folder test even when it
  // leads to a folder.
  if (::lstat(dir.c_str(), &st) != 0) return Error{"cannot inspect " + dir.string() + ": " + std::strerror(errno)};
  if (!S_ISDIR(st.st_mode)) return Error{dir.string() + " is not a folder"};
  if (st.st_uid != ::geteuid()) return Error{dir.string() + " belongs to another user"};
  // Mode 0755 leaves 055 under the mask and is tightened to 0700.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return Error{"cannot make " + dir.string() + " private: " + std::strerror(errno)};
  }
  return {};
}

Result<fs::path> private_temp_dir() {
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt == '/') {
    struct stat st{};
    if (::stat(rt, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
      fs::path dir = fs::path(rt) / "vesk";
      // A runtime folder that cannot be used is no error; the temporary folder is tried next.
      if (ensure_private_dir(dir).ok()) return dir;
    }
  }
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = (tmp && *tmp == '/') ? fs::path(tmp) : fs::path("/tmp");
  // User 1000 without TMPDIR gets /tmp/vesk-1000.
  fs::path dir = base / ("vesk-" + std::to_string(::geteuid()));
  if (auto r = ensure_private_dir(dir); !r.ok()) return Error{r.error()};
  return dir;
}

Result<fs::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  if (struct passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
  return Error{"unknown path"};
}

Result<fs::path> app_data_dir(const std::string& identifier) {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') return fs::path(x) / identifier;
  auto home = home_dir();
  if (!home.ok()) return Error{"unknown path"};
  return *home / ".local" / "share" / identifier;
}

fs::path executable_dir() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path(ec);
  return exe.parent_path();
}

}  // namespace vesk::platform
