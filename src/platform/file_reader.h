// Reading the files a user or a page names. A name may stand for a pipe that never ends, a device that
// never runs dry or a file that keeps growing: the reader opens without waiting for a writer, reads regular
// files only, and reads no more than the file held when it was opened, or a caller's cap. Every reader of
// user files goes through here, the asset scheme included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "platform/fsutil.h"

namespace vesk::platform {

// What `ReadableFile` answers for an entry that is neither a regular file nor a folder.
inline constexpr std::string_view kNotRegularText = "not a regular file";

class ReadableFile {
 public:
  // Opens `path` (links followed) for reading; refuses what is not a regular file.
  explicit ReadableFile(const std::string& path);

  bool ok() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  // The size when it was opened: what the readers read at most.
  std::uint64_t size() const { return size_; }
  // Hands the descriptor over (for a stream that closes it).
  int release() { return fd_.release(); }

  // Why it did not open: the system's error number, EISDIR for a folder, 0 for any other entry that is
  // not a regular file (a pipe, a device, a socket).
  int error() const { return error_; }
  bool not_regular() const { return not_regular_; }
  // The system's text for `error()`, or kNotRegularText.
  std::string error_text() const;

  // The whole file as it was when opened; the system's text of a failed read.
  base::Result<std::string> read_all() const;
  // Reads up to `len` bytes at `offset` into `out` (resized to what was read; short at the end of the
  // file); 0 or errno.
  int read_at(std::uint64_t offset, std::size_t len, std::string& out) const;
  // Reads on from the descriptor's position (the start, for a file just opened) up to the size at
  // opening, `chunk` bytes at a time, handing each piece to `each`, which answers 0 to go on or an error number
  // that ends the reading; 0 or that error number.
  int each_chunk(std::size_t chunk, const std::function<int(std::string_view)>& each) const;

 private:
  UniqueFd fd_;
  std::uint64_t size_ = 0;
  int error_ = 0;
  bool not_regular_ = false;
};

// The whole file as it was when opened; the error text of ReadableFile, or of the failed read.
base::Result<std::string> read_file(const std::string& path);
// The same, but a file longer than `cap` bytes is refused with `too_large` before any of it is read.
base::Result<std::string> read_file(const std::string& path, std::uint64_t cap, std::string_view too_large);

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
  void reserve(std::size_t capacity);  // keeps the bytes; a large buffer grows without copying them

 private:
  void swap(ByteBuffer& o) noexcept;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool mapped_ = false;
};

// read_file into a ByteBuffer.
base::Result<ByteBuffer> read_file_buffer(const std::string& path);

}  // namespace vesk::platform
