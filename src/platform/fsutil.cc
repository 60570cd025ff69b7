#include "platform/fsutil.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace vesk::platform {

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r may answer a static text instead of filling the buffer.
  const char* msg = ::strerror_r(err, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::close_checked() {
  if (fd_ < 0) return 0;
  int fd = release();
  // close(2) must not be retried on EINTR on Linux: the descriptor is gone either way.
  return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

UniqueFd open_fd(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return UniqueFd(fd);
}

int write_all(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    // Linux writes at most 0x7ffff000 bytes per call.
    std::size_t chunk = left < (std::size_t{1} << 30) ? left : (std::size_t{1} << 30);
    ssize_t n = ::write(fd, p, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

int sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int sync_parent_dir(const std::string& path) {
  auto slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  UniqueFd fd = open_fd(dir, O_RDONLY | O_DIRECTORY);
  if (!fd.valid()) return errno;
  return sync_fd(fd.get());
}

std::uint64_t now_unix_ns() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return err;
  // File systems without the flag answer EINVAL; so does moving a folder into itself, which the plain
  // rename below reports the same way.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  return errno;
}

int entry_status(int dirfd, const char* name, bool follow, EntryStatus& out) {
  struct statx sx {};
  int flags = AT_STATX_SYNC_AS_STAT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
  if (::statx(dirfd, name, flags, STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &sx) != 0)
    return errno;
  out.is_dir = S_ISDIR(sx.stx_mode);
  out.is_regular = S_ISREG(sx.stx_mode);
  out.size = sx.stx_size;
  out.mtime = (sx.stx_mask & STATX_MTIME) && sx.stx_mtime.tv_sec > 0
                  ? static_cast<std::uint64_t>(sx.stx_mtime.tv_sec)
                  : 0;
  out.btime = (sx.stx_mask & STATX_BTIME) && sx.stx_btime.tv_sec > 0
                  ? static_cast<std::uint64_t>(sx.stx_btime.tv_sec)
                  : 0;
  return 0;
}

}  // namespace vesk::platform
