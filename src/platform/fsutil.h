// Thin Linux file-system layer under the file commands: system error texts, descriptors that close
// themselves, whole-file reads, complete writes, flushes and the renames that must not overwrite.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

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

// Reads from the current position to the end. `size_hint` reserves room up front; `cap`, when given, stops
// after that many bytes (the caller tells a longer file by asking for one byte more). 0 or errno.
int read_to_end(int fd, std::string& out, std::size_t size_hint = 0, std::optional<std::size_t> cap = {});
// Writes every byte, retrying short writes and EINTR; 0 or errno.
int write_all(int fd, std::string_view data);
// fsync(2) retried on EINTR; 0 or errno.
int sync_fd(int fd);
// Flushes the folder that holds `path`, so a rename or a new name inside it survives a crash; 0 or errno.
int sync_parent_dir(const std::string& path);

// The whole file, following links; the system error text on failure.
base::Result<std::string> read_file(const std::string& path);

// Bytes read from a file into memory that is not cleared first; large buffers ask for huge pages, since
// faulting in a large buffer page by page costs more than reading the file into it.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(std::size_t capacity);
  ByteBuffer(ByteBuffer&& o) noexcept { swap(o); }
  ByteBuffer& operator=(ByteBuffer&& o) noexcept {
    ByteBuffer tmp(std::move(o));
    swap(tmp);
    return *this;
  }
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  std::string_view view() const { return {data_, size_}; }
  char* data() { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  void set_size(std::size_t n) { size_ = n; }
  void reserve(std::size_t capacity);  // keeps the bytes

 private:
  void swap(ByteBuffer& o) noexcept;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool mapped_ = false;
};

base::Result<ByteBuffer> read_file_buffer(const std::string& path);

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
