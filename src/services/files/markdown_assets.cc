#include "services/files/markdown_assets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

#include "base/base64.h"
#include "base/utf8.h"
#include "platform/file_reader.h"
#include "platform/fsutil.h"
#include "services/files/file_ops.h"
#include "services/files/path_names.h"

namespace vesk::files {

using base::Error;
using base::Result;
using shell::Answer;
using shell::Invocation;

namespace {

constexpr int kLastNumber = 9999;

// One code point of valid UTF-8 at `i`, or the byte itself when the text is not valid there.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (n == 1 || i + n > s.size()) {
    ++i;
    return c;
  }
  std::uint32_t cp = n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return cp;
}

bool is_unicode_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

bool exists_no_follow(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The candidates of the free-name rule, in order: the name, then stem-N plus the extension.
std::optional<std::string> candidate(std::string_view name, int n) {
  if (n == 1) return std::string(name);
  if (n > kLastNumber) return std::nullopt;
  std::string_view stem = name;
  std::string suffix;
  auto s = file_stem_of(name);
  if (s && base::is_utf8(*s)) {
    stem = *s;
    auto ext = extension_of(name);
    if (ext && base::is_utf8(*ext)) suffix = "." + std::string(*ext);
  }
  return std::string(stem) + "-" + std::to_string(n) + suffix;
}

struct Created {
  platform::UniqueFd fd;
  std::string name;
  std::string path;
};

// Creates the first free candidate inside the folder, exclusively and without following a link at the
// final name; a name another writer took in the meantime just moves on to the next one.
Result<Created> create_free_file(const std::string& folder, std::string_view name) {
  platform::UniqueFd dir = platform::open_fd(folder, O_RDONLY | O_DIRECTORY);
  if (!dir.valid()) return Error{platform::os_error_text(errno)};
  for (int n = 1;; ++n) {
    auto next = candidate(name, n);
    if (!next) return Error{"NO_FREE_NAME"};
    int fd;
    do {
      fd = ::openat(dir.get(), next->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return Created{platform::UniqueFd(fd), *next, join_path(folder, *next)};
    if (errno != EEXIST) return Error{platform::os_error_text(errno)};
  }
}

Result<AssetsDir> ensure_asset_folder(std::string_view doc_path) {
  auto dir = assets_dir_for(doc_path);
  if (!dir.ok()) return Error{dir.error()};
  std::error_code ec;
  std::filesystem::create_directories(dir->path, ec);
  if (ec) return Error{platform::os_error_text(ec.value())};
  return dir;
}

Result<std::string> reference(const AssetsDir& dir, const std::string& file_name) {
  if (!base::is_utf8(file_name)) return Error{"BAD_NAME"};
  return dir.name + "/" + file_name;
}

// Writes the new file's content; a failed write takes the half-written file away again.
Result<std::string> fill(Created& file, const AssetsDir& dir, const std::function<int(int)>& write) {
  int err = write(file.fd.get());
  if (err == 0) err = file.fd.close_checked();
  if (err != 0) {
    file.fd.reset();
    ::unlink(file.path.c_str());
    return Error{platform::os_error_text(err)};
  }
  return reference(dir, file.name);
}

}  // namespace

std::string sanitize_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    std::size_t start = i;
    std::uint32_t cp = next_code_point(name, i);
    bool control = cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
    bool reserved = cp == '"' || cp == '*' || cp == '/' || cp == ':' || cp == '<' || cp == '>' || cp == '?' ||
                    cp == '\\' || cp == '|';
    if (control || reserved) {
      out += '-';
    } else {
      out.append(name.substr(start, i - start));
    }
  }
  // White space goes from both ends and leading dots with it, so that a name of dots and blanks alone is
  // empty and falls back to the default.
  std::size_t begin = 0;
  while (begin < out.size()) {
    std::size_t i = begin;
    std::uint32_t cp = next_code_point(out, i);
    if (cp != '.' && !is_unicode_space(cp)) break;
    begin = i;
  }
  std::size_t end = begin;
  for (std::size_t i = begin; i < out.size();) {
    if (!is_unicode_space(next_code_point(out, i))) end = i;
  }
  out = out.substr(begin, end - begin);
  return out.empty() ? "image.png" : out;
}

Result<std::string> unique_asset_name(const std::string& folder, std::string_view name) {
  for (int n = 1;; ++n) {
    auto next = candidate(name, n);
    if (!next) return Error{"NO_FREE_NAME"};
    std::string path = join_path(folder, *next);
    if (!exists_no_follow(path)) return path;
  }
}

Result<std::string> save_markdown_asset(std::string_view doc_path, std::string_view name,
                                        std::string_view base64_data) {
  auto dir = ensure_asset_folder(doc_path);
  if (!dir.ok()) return Error{dir.error()};
  std::string clean = sanitize_file_name(name);
  auto bytes = base::base64_decode(base64_data);
  if (!bytes.ok()) {
    // A full folder is reported before a bad payload, as the checks run in that order.
    auto free = unique_asset_name(dir->path, clean);
    return Error{free.ok() ? bytes.error() : free.error()};
  }
  auto file = create_free_file(dir->path, clean);
  if (!file.ok()) return Error{file.error()};
  return fill(*file, *dir, [&](int fd) { return platform::write_all(fd, *bytes); });
}

Result<std::string> copy_markdown_asset(std::string_view doc_path, std::string_view source) {
  std::string src(source);
  struct stat st {};
  if (::stat(src.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Error{"NOT_A_FILE"};
  auto dir = ensure_asset_folder(doc_path);
  if (!dir.ok()) return Error{dir.error()};
  auto file_name = file_name_of(source);
  if (!file_name || !base::is_utf8(*file_name)) return Error{"BAD_NAME"};
  auto parent = parent_of(source);
  if (parent && same_components(*parent, dir->path)) return dir->name + "/" + std::string(*file_name);

  auto file = create_free_file(dir->path, sanitize_file_name(*file_name));
  if (!file.ok()) return Error{file.error()};
  return fill(*file, *dir, [&](int out) {
    platform::ReadableFile in(src);
    // The path may have been swapped for something else since it was checked.
    if (!in.ok()) return in.not_regular() ? EINVAL : in.error();
    return in.each_chunk(1 << 16, [out](std::string_view piece) { return platform::write_all(out, piece); });
  });
}

Answer cmd_save_markdown_asset(Invocation& inv) {
  std::string doc_path = inv.path("docPath");
  std::string name = inv.text("name");
  std::string data = inv.text("data");
  return Answer::from(save_markdown_asset(doc_path, name, data));
}

Answer cmd_copy_markdown_asset(Invocation& inv) {
  std::string doc_path = inv.path("docPath");
  std::string source = inv.path("source");
  return Answer::from(copy_markdown_asset(doc_path, source));
}

}  // namespace vesk::files
