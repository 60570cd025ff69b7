/*
 * Opens a path once, decides from the open descriptor whether it may be read, and then reads no
 * further than the size noted at that moment. The constructor leaves either a valid descriptor or
 * the reason there is none, so callers check `ok()` before reading. `read_all` and `each_chunk`
 * advance the descriptor's shared position, so a second such call starts where the last one
 * stopped, while `read_at` leaves it alone. The free functions open a file, read it once and let
 * the descriptor close itself.
 */
#include "platform/file_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vesk::platform {

namespace {

// Reads until `len` bytes are in or the file ends; 0 or errno, with `got` the bytes read.
int read_fully(int fd, char* buf, std::size_t len, std::size_t& got) {
  got = 0;
  while (got < len) {
    ssize_t n = ::read(fd, buf + got, len - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

ReadableFile::ReadableFile(const std::string& path) {
  // Opening a pipe for reading would wait for a writer that may never come.
  UniqueFd fd = open_fd(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd.valid()) {
    error_ = errno;
    return;
  }
  struct stat st {};
  // The check asks the open descriptor and not the path, so the entry checked is the entry read
  // even if the name is replaced in between.
  if (::fstat(fd.get(), &st) != 0) {
    error_ = errno;
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    // A folder says so in the system's own words, as reading it would.
    error_ = S_ISDIR(st.st_mode) ? EISDIR : 0;
    // With error 0, `error_text` falls back to kNotRegularText. `fd_` is still empty here, so
    // `ok()` answers false, and the local descriptor closes on return.
    not_regular_ = true;
    return;
  }
  // A regular file never makes a read wait; the flag goes so the descriptor reads like any other.
  (void)::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  size_ = static_cast<std::uint64_t>(st.st_size);
  fd_ = std::move(fd);
}

std::string ReadableFile::error_text() const {
  return error_ != 0 ? os_error_text(error_) : std::string(kNotRegularText);
}

int ReadableFile::read_at(std::uint64_t offset, std::size_t len, std::string& out) const {
  out.resize(len);
  std::size_t done = 0;
  while (done < len) {
    // A short count only moves `done`: if 100 bytes are wanted at offset 50 and 60 arrive, the
    // next call asks for 40 at offset 110.
    ssize_t n = ::pread(fd_.get(), out.data() + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      out.resize(done);
      return errno;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return 0;
}

base::Result<std::string> ReadableFile::read_all() const {
  std::string out(size_, '\0');
  std::size_t got = 0;
  if (int err = read_fully(fd_.get(), out.data(), out.size(), got); err != 0) {
    return base::Error{os_error_text(err)};
  }
  // A file that shrank since opening delivers fewer bytes, and the zero-filled tail must not pass
  // for content.
  out.resize(got);
  return out;
}

int ReadableFile::each_chunk(std::size_t chunk, const std::function<int(std::string_view)>& each) const {
  std::uint64_t left = size_;
  // With 10 bytes left, a chunk of 4 gives pieces of 4, 4 and 2, and a chunk of 64 needs a buffer
  // of only 10. A chunk of 0 reads nothing and ends with 0.
  std::string buf(static_cast<std::size_t>(std::min<std::uint64_t>(chunk, left)), '\0');
  while (left > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left));
    std::size_t got = 0;
    if (int err = read_fully(fd_.get(), buf.data(), want, got); err != 0) return err;
    if (got == 0) break;  // the file shrank since it was opened
    // The view points into `buf`, which the next round overwrites, so `each` must copy what it
    // wants to keep.
    if (int err = each(std::string_view(buf.data(), got)); err != 0) return err;
    left -= got;
  }
  return 0;
}

base::Result<std::string> read_file(const std::string& path) {
  ReadableFile file(path);
  if (!file.ok()) return base::Error{file.error_text()};
  return file.read_all();
}

base::Result<std::string> read_file(const std::string& path, std::uint64_t cap, std::string_view too_large) {
  ReadableFile file(path);
  if (!file.ok()) return base::Error{file.error_text()};
  if (file.size() > cap) return base::Error{std::string(too_large)};
  return file.read_all();
}

namespace {
// Buffers of 2 MiB and more come from mmap, smaller ones from malloc.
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

// The four members travel together, since `mapped_` and `capacity_` tell the destructor how to
// give `data_` back.
void ByteBuffer::swap(ByteBuffer& o) noexcept {
  std::swap(data_, o.data_);
  std::swap(size_, o.size_);
  std::swap(capacity_, o.capacity_);
  std::swap(mapped_, o.mapped_);
}

void ByteBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  // A mapped buffer grows by moving its pages, not its bytes.
  if (mapped_) {
    void* p = ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
    // A failed mremap leaves the old mapping in place and the members still describe it.
    if (p == MAP_FAILED) throw std::bad_alloc();
    (void)::madvise(p, capacity, MADV_HUGEPAGE);
    data_ = static_cast<char*>(p);
    capacity_ = capacity;
    return;
  }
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
  // `old` takes the previous block with its own capacity and kind, and its destructor frees it on
  // return. This comes after the last step that can throw, so a failed allocation leaves the
  // buffer unchanged.
  ByteBuffer old;
  old.data_ = data_;
  old.capacity_ = capacity_;
  old.mapped_ = mapped_;
  data_ = fresh;
  capacity_ = capacity;
  mapped_ = mapped;
}

base::Result<ByteBuffer> read_file_buffer(const std::string& path) {
  ReadableFile file(path);
  if (!file.ok()) return base::Error{file.error_text()};
  ByteBuffer buf(file.size());
  std::size_t got = 0;
  if (int err = read_fully(file.fd(), buf.data(), file.size(), got); err != 0) {
    return base::Error{os_error_text(err)};
  }
  // Only the bytes that were read count as content, since the rest of the memory may be
  // uninitialised.
  buf.set_size(got);
  return buf;
}

}  // namespace vesk::platform
