/*
 * Reads and writes small named text files in the data folder, and a debug log in the private
 * temporary folder. Names from the page pass through app_data_path, which checks them before
 * joining them to the folder. The commands at the end unpack arguments and turn each Result into
 * an answer.
 */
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
#include "platform/data_folder.h"
#include "platform/paths.h"

namespace vesk::app {

namespace fs = std::filesystem;
using base::Error;
using base::Result;

namespace {

Result<fs::path> app_data_path(std::string_view name) {
  // The check must come before the join: with a name starting in "/", the path operator would drop
  // the folder and keep the name alone.
  if (auto plain = check_plain_name(name); !plain.ok()) return Error{plain.error()};
  auto dir = resolve_data_dir();
  if (!dir.ok()) return Error{dir.error()};
  return *dir / std::string(name);
}

}  // namespace

Result<void> check_plain_name(std::string_view name) {
  // ".." is refused anywhere in the name, so "a..b" fails as well as "../a"; "notes.json" passes.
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
    // Only absence counts as empty; other open errors, such as denied access, are returned.
    // Callers cannot tell a missing file from an empty one.
    if (file.error() == ENOENT) return std::string();
    return Error{file.error_text()};
  }
  auto text = file.read_all();
  if (!text.ok()) return text;
  // The text goes into a JSON answer, which must be UTF-8, so other bytes are reported here as an
  // error.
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
    // The mask drops the file-type bits and keeps the permissions; adding owner write turns 0444
    // into 0644.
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
  // O_TRUNC makes each call replace the previous log. O_NOFOLLOW fails the open if the name is a
  // symbolic link, so a link's target is not overwritten. Mode 0600 applies only when the file is
  // created.
  platform::UniqueFd fd = platform::open_fd(path->string(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (!fd.valid()) return Error{platform::os_error_text(errno)};
  if (int err = platform::write_all(fd.get(), content)) return Error{platform::os_error_text(err)};
  // Some file systems report a failed write only at close, so success is not returned before this
  // check.
  if (int err = fd.close_checked()) return Error{platform::os_error_text(err)};
  return {};
}

shell::Answer cmd_read_app_data(shell::Invocation& inv) {
  std::string name = inv.text("name");
  return shell::Answer::from(read_app_data(name));
}

// Both arguments are read before the disk is touched.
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
