#include "app/data_dir.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/utf8.h"
#include "platform/atomic_replace.h"
#include "platform/file_reader.h"
#include "platform/fsutil.h"
#include "platform/paths.h"

namespace vesk::app {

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
    if (ec) return Error{platform::os_error_text(ec.value())};
  }
  // The folder carries the user's tags, highlights and chat images: nobody else needs to read it.
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  int err = errno;
  struct stat st{};
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return Error{platform::os_error_text(err)};
}

void write_readme_if_missing(const fs::path& dir) {
  fs::path readme = dir / "README.md";
  struct stat st{};
  if (::lstat(readme.c_str(), &st) == 0) return;
  // Created only where nothing is: never through a link, never over an entry that appeared meanwhile.
  platform::UniqueFd fd = platform::open_fd(readme.string(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  if (fd.valid()) (void)platform::write_all(fd.get(), data_dir_readme());
}

Result<fs::path> app_data_path(std::string_view name) {
  if (auto plain = check_plain_name(name); !plain.ok()) return Error{plain.error()};
  auto dir = resolve_data_dir();
  if (!dir.ok()) return Error{dir.error()};
  return *dir / std::string(name);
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

Result<void> check_plain_name(std::string_view name) {
  bool plain = !name.empty() && name.find_first_of("/\\:") == std::string_view::npos &&
               name.find("..") == std::string_view::npos;
  if (!plain) return Error{"非法的数据文件名: " + std::string(name)};
  return {};
}

Result<std::string> read_app_data(std::string_view name) {
  auto path = app_data_path(name);
  if (!path.ok()) return Error{path.error()};
  platform::ReadableFile file(path->string());
  if (!file.ok()) {
    if (file.error() == ENOENT) return std::string();
    return Error{file.error_text()};
  }
  auto text = file.read_all();
  if (!text.ok()) return text;
  if (!base::is_utf8(*text)) return Error{"stream did not contain valid UTF-8"};
  return text;
}

Result<void> write_app_data(std::string_view name, std::string_view content) {
  auto path = app_data_path(name);
  if (!path.ok()) return Error{path.error()};
  std::optional<platform::FileAttributes> attributes;
  struct stat st{};
  // A read-only file is replaced all the same and comes out writable by its owner.
  if (::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    attributes = platform::FileAttributes{(st.st_mode & 07777) | S_IWUSR, std::nullopt};
  }
  // A folder that cannot be flushed still holds the whole new content under the name.
  auto failed = platform::replace_file(path->string(), content, attributes);
  if (failed && failed->step != platform::ReplaceStep::FlushFolder) return Error{failed->text()};
  return {};
}

Result<fs::path> debug_log_path() {
  auto dir = platform::private_temp_dir();
  if (!dir.ok()) return Error{dir.error()};
  return *dir / "nolt-debug.log";
}

Result<void> write_debug_log(std::string_view content) {
  auto path = debug_log_path();
  if (!path.ok()) return Error{path.error()};
  platform::UniqueFd fd = platform::open_fd(path->string(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (!fd.valid()) return Error{platform::os_error_text(errno)};
  if (int err = platform::write_all(fd.get(), content)) return Error{platform::os_error_text(err)};
  if (int err = fd.close_checked()) return Error{platform::os_error_text(err)};
  return {};
}

shell::Answer cmd_read_app_data(shell::Invocation& inv) {
  std::string name = inv.text("name");
  return shell::Answer::from(read_app_data(name));
}

shell::Answer cmd_write_app_data(shell::Invocation& inv) {
  std::string name = inv.text("name");
  std::string content = inv.text("content");
  return shell::Answer::from(write_app_data(name, content));
}

shell::Answer cmd_write_debug_log(shell::Invocation& inv) {
  std::string content = inv.text("content");
  return shell::Answer::from(write_debug_log(content));
}

}  // namespace vesk::app
