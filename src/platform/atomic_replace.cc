#include "platform/atomic_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/fsutil.h"

namespace vesk::platform {

namespace fs = std::filesystem;

base::Result<void> replace_file_atomically(const fs::path& target, std::string_view content,
                                            std::optional<mode_t> mode) {
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::string temp;
  UniqueFd file;
  std::uint64_t stamp = now_unix_ns();
  for (int attempt = 0; attempt < 16 && !file.valid(); ++attempt) {
    temp = (dir / ("." + target.filename().string() + ".vesk-" + std::to_string(::getpid()) + "-" +
                   std::to_string(stamp + static_cast<std::uint64_t>(attempt)) + ".tmp"))
               .string();
    file = open_fd(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (!file.valid() && errno != EEXIST) return base::Error{os_error_text(errno)};
  }
  if (!file.valid()) return base::Error{os_error_text(EEXIST)};
  auto fail = [&temp](int err) -> base::Result<void> {
    ::unlink(temp.c_str());
    return base::Error{os_error_text(err)};
  };
  if (int err = write_all(file.get(), content)) return fail(err);
  if (mode && ::fchmod(file.get(), *mode) != 0) return fail(errno);
  if (int err = sync_fd(file.get())) return fail(err);
  if (int err = file.close_checked()) return fail(err);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
  // The new name must reach the disk too; a folder that cannot be flushed leaves both contents intact.
  (void)sync_parent_dir(target.string());
  return {};
}

}  // namespace vesk::platform
