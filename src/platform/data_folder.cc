#include "platform/data_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/utf8.h"
#include "platform/fsutil.h"

namespace vesk::platform {

namespace fs = std::filesystem;
using base::Error;
using base::Result;

namespace {

// An environment value that is set and valid UTF-8; anything else counts as unset.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !base::is_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::optional<fs::path> home_folder() {
  // An empty HOME would put the data folder below whatever the working folder is.
  if (auto h = env_text("HOME"); h && !h->empty()) return fs::path(*h);
  if (struct passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return std::nullopt;
}

Result<void> make_data_folder(const fs::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) {
    fs::create_directories(dir.parent_path(), ec);
    if (ec) return Error{os_error_text(ec.value())};
  }
  // The folder carries the user's tags, highlights and chat images: nobody else needs to read it.
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  int err = errno;
  struct stat st{};
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return Error{os_error_text(err)};
}

void write_readme_if_missing(const fs::path& dir) {
  fs::path readme = dir / "README.md";
  struct stat st{};
  if (::lstat(readme.c_str(), &st) == 0) return;
  // Created only where nothing is: never through a link, never over an entry that appeared meanwhile.
  UniqueFd fd = open_fd(readme.string(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  if (fd.valid()) (void)write_all(fd.get(), data_dir_readme());
}

}  // namespace

Result<fs::path> resolve_data_dir() {
  fs::path candidate;
  if (auto vh = env_text("VESK_HOME")) {
    if (vh->empty() || (*vh)[0] != '/') return Error{"VESK_HOME 必须是绝对路径"};
    candidate = fs::path(*vh);
  } else {
    auto home = home_folder();
    if (!home) return Error{"找不到用户主目录"};
    candidate = *home / ".vesk";
  }
  if (auto made = make_data_folder(candidate); !made.ok()) return Error{made.error()};
  write_readme_if_missing(candidate);
  return candidate;
}

}  // namespace vesk::platform
