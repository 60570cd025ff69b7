// Thin Linux file-system layer under the file commands: system error texts, descriptors that close
// themselves, complete writes, flushes and the renames that must not overwrite.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::platform {

// The system's message for an error number followed by " (os error N)".
std::string os_error_text(int err);

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);
  // Closes now and reports a failed close (a write-back error can surface there); 0 or errno.
  int close_checked();

 private:
  int fd_ = -1;
};

// open(2) retried on EINTR; the descriptor is close-on-exec.
UniqueFd open_fd(const std::string& path, int flags, mode_t mode = 0);

// Writes every byte, retrying short writes and EINTR; 0 or errno.
int write_all(int fd, std::string_view data);
// fsync(2) retried on EINTR; 0 or errno.
int sync_fd(int fd);
// Flushes the folder that holds `path`, so a rename or a new name inside it survives a crash; 0 or errno.
int sync_parent_dir(const std::string& path);

// Nanoseconds since 1970 on the real-time clock; 0 when the clock lies before 1970.
std::uint64_t now_unix_ns();

// rename(2) that fails with EEXIST instead of replacing an existing target. Where the file system cannot
// refuse atomically, checks first and renames (the window is the caller's only choice there). 0 or errno.
int rename_no_replace(const std::string& from, const std::string& to);

// Status of an entry for the listings: kind, size and times in whole seconds (0 when unknown).
struct EntryStatus {
  bool is_dir = false;      // a folder, not a link to one
  bool is_regular = false;  // a regular file, not a link to one
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
  std::uint64_t btime = 0;  // creation time where the file system keeps one
};
// statx(2) relative to a folder descriptor (AT_FDCWD for plain paths); `follow` follows a final link.
// 0 or errno.
int entry_status(int dirfd, const char* name, bool follow, EntryStatus& out);

// Seconds of a timespec as the listings report them: 0 before 1970.
inline std::uint64_t whole_seconds(const struct timespec& ts) {
  return ts.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(ts.tv_sec);
}

}  // namespace vesk::platform
