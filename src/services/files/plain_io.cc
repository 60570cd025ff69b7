#include "services/files/plain_io.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "base/fingerprint.h"
#include "base/text_codec.h"
#include "base/utf8.h"
#include "platform/atomic_replace.h"
#include "platform/file_reader.h"
#include "platform/fsutil.h"
#include "services/files/path_names.h"

namespace vesk::files {

using base::EncodingId;
using base::decode;
using base::describe;
using base::encoding_of;
using base::is_utf8;
using base::utf8_fault;
using platform::os_error_text;
using base::Error;
using base::Result;

Result<std::string> read_whole_file(const std::string& path) { return platform::read_file(path); }

Result<std::string> read_text_file(const std::string& path) {
  auto bytes = read_whole_file(path);
  if (!bytes.ok()) return bytes;
  if (!is_utf8(*bytes)) return Error{"stream did not contain valid UTF-8"};
  return bytes;
}

Result<DecodedText> decode_text(std::string_view bytes) {
  if (bytes.size() >= 2) {
    const char* name = nullptr;
    EncodingId id{};
    if (bytes.substr(0, 2) == "\xFF\xFE") {
      name = "UTF-16LE";
      id = EncodingId::Utf16Le;
    } else if (bytes.substr(0, 2) == "\xFE\xFF") {
      name = "UTF-16BE";
      id = EncodingId::Utf16Be;
    }
    if (name) {
      auto text = decode(encoding_of(id), bytes.substr(2), true);
      if (!text) return base::fail(std::string("stream did not contain valid ").append(name));
      return DecodedText{std::move(*text), name};
    }
  }
  auto fault = utf8_fault(bytes);
  if (!fault) return DecodedText{std::string(bytes), "UTF-8"};
  std::string utf8_error = "stream did not contain valid UTF-8: " + describe(*fault);
  if (bytes.find('\0') != std::string_view::npos) return Error{utf8_error};
  auto text = decode(encoding_of(EncodingId::Gb18030), bytes, true);
  if (!text) return Error{utf8_error};
  return DecodedText{std::move(*text), "GB18030"};
}

namespace {

bool read_only(mode_t mode) { return (mode & 0222) == 0; }

// The plain in-place write: create or truncate, then write.
Result<void> write_in_place(const std::string& path, const std::function<int(int fd)>& fill) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && read_only(st.st_mode))
    (void)::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
  platform::UniqueFd fd = platform::open_fd(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!fd.valid()) return Error{os_error_text(errno)};
  if (int err = fill(fd.get()); err != 0) return Error{os_error_text(err)};
  if (int err = fd.close_checked(); err != 0) return Error{os_error_text(err)};
  return {};
}

}  // namespace

Result<void> write_replacing(const std::string& path, const std::function<int(int fd)>& fill) {
  std::string target = path;
  struct stat lst {};
  if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    // Replace the file the link names, not the link itself.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return write_in_place(path, fill);  // a dangling link: nothing there to lose
    target = real.get();
  }
  struct stat st {};
  bool exists = ::stat(target.c_str(), &st) == 0;
  // Devices and pipes are written where they are; a folder fails there with the system's text. A file
  // with further hard links is too: a replacement would leave its other names holding the old content.
  if (exists && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) return write_in_place(target, fill);
  if (!file_name_of(target)) return write_in_place(target, fill);

  std::optional<platform::FileAttributes> attributes;
  if (exists) {
    mode_t mode = st.st_mode & 07777;
    if (read_only(mode)) mode |= S_IWUSR;
    attributes = platform::FileAttributes{mode, platform::FileAttributes::Owner{st.st_uid, st.st_gid}};
  }
  {
    platform::Replacement replacement(target, platform::SiblingName::Unique, attributes);
    if (auto failed = replacement.failure()) {
      // A folder that refuses new names can still hold a writable file.
      if (exists && (failed->err == EACCES || failed->err == EPERM)) return write_in_place(target, fill);
      return Error{failed->text()};
    }
    if (replacement.owner_kept()) {
      replacement.fill(fill);
      // A folder that cannot be flushed still holds the whole new content under the name.
      auto failed = replacement.commit();
      if (failed && failed->step != platform::ReplaceStep::FlushFolder) return Error{failed->text()};
      return {};
    }
  }
  // A replacement must keep the file's owner; where we may not give it that owner (another user's file in
  // a shared folder), the file is written where it is instead.
  return write_in_place(target, fill);
}

Result<void> write_file_bytes(const std::string& path, std::string_view bytes) {
  return write_replacing(path, [bytes](int fd) { return platform::write_all(fd, bytes); });
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

base::Result<std::string> fingerprint_file(const std::string& path) {
  platform::ReadableFile file(path);
  if (!file.ok()) return Error{file.error_text()};
  base::Fnv1a32 f;
  int err = file.each_chunk(65536, [&f](std::string_view piece) {
    f.update(piece);
    return 0;
  });
  if (err != 0) return Error{os_error_text(err)};
  return f.text();
}

}  // namespace vesk::files
