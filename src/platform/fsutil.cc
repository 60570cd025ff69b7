#include "platform/fsutil.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>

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

int read_to_end(int fd, std::string& out, std::size_t size_hint, std::optional<std::size_t> cap) {
  std::size_t len = out.size();
  std::size_t limit = cap ? len + *cap : SIZE_MAX;
  std::size_t want = len + (size_hint ? size_hint + 1 : 8192);
  if (want > limit) want = limit;
  out.resize(want);
  for (;;) {
    if (len == limit) break;
    if (len == out.size()) {
      std::size_t grow = out.size() < (std::size_t{1} << 20) ? std::size_t{1} << 20 : out.size();
      std::size_t next = limit - out.size() < grow ? limit : out.size() + grow;
      out.resize(next);
    }
    ssize_t n = ::read(fd, out.data() + len, out.size() - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      out.resize(len);
      return err;
    }
    if (n == 0) break;
    len += static_cast<std::size_t>(n);
  }
  out.resize(len);
  return 0;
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

namespace {

// The size of a regular file, as a read buffer's first guess; 0 for pipes and devices, whose size says nothing.
std::size_t regular_file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) return static_cast<std::size_t>(st.st_size);
  return 0;
}

}  // namespace

base::Result<std::string> read_file(const std::string& path) {
  UniqueFd fd = open_fd(path, O_RDONLY);
  if (!fd.valid()) return base::Error{os_error_text(errno)};
  std::size_t hint = regular_file_size(fd.get());
  std::string out;
  if (int err = read_to_end(fd.get(), out, hint); err != 0) return base::Error{os_error_text(err)};
  return out;
}

namespace {
constexpr std::size_t kMapThreshold = std::size_t{1} << 21;
}

ByteBuffer::ByteBuffer(std::size_t capacity) { reserve(capacity); }

ByteBuffer::~ByteBuffer() {
  if (!data_) return;
  if (mapped_) {
    ::munmap(data_, capacity_);
  } else {
    std::free(data_);
  }
}

void ByteBuffer::swap(ByteBuffer& o) noexcept {
  std::swap(data_, o.data_);
  std::swap(size_, o.size_);
  std::swap(capacity_, o.capacity_);
  std::swap(mapped_, o.mapped_);
}

void ByteBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  char* fresh = nullptr;
  bool mapped = capacity >= kMapThreshold;
  if (mapped) {
    void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    (void)::madvise(p, capacity, MADV_HUGEPAGE);
    fresh = static_cast<char*>(p);
  } else {
    fresh = static_cast<char*>(std::malloc(capacity ? capacity : 1));
    if (!fresh) throw std::bad_alloc();
  }
  if (size_) std::memcpy(fresh, data_, size_);
  ByteBuffer old;
  old.data_ = data_;
  old.capacity_ = capacity_;
  old.mapped_ = mapped_;
  data_ = fresh;
  capacity_ = capacity;
  mapped_ = mapped;
}

base::Result<ByteBuffer> read_file_buffer(const std::string& path) {
  UniqueFd fd = open_fd(path, O_RDONLY);
  if (!fd.valid()) return base::Error{os_error_text(errno)};
  std::size_t hint = regular_file_size(fd.get());
  // One byte more than the size tells a file that grew while it was read.
  ByteBuffer buf(hint + 1 > 65536 ? hint + 1 : 65536);
  std::size_t len = 0;
  for (;;) {
    if (len == buf.capacity()) {
      buf.set_size(len);
      buf.reserve(buf.capacity() * 2);
    }
    ssize_t n = ::read(fd.get(), buf.data() + len, buf.capacity() - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error{os_error_text(errno)};
    }
    if (n == 0) break;
    len += static_cast<std::size_t>(n);
  }
  buf.set_size(len);
  return buf;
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
