/*
 * Turns a path or a byte source into a finished PNG or JPEG in memory. A path is checked by name,
 * status, size and first bytes, and the file opened during those checks is the one decoded. From
 * there the signature alone picks the decoder, the pixels are converted to sRGB in place, and the
 * encoder writes them behind the reserved bytes. The first stage to fail ends the run, and its
 * error text goes back unchanged. No state is kept between calls.
 */
#include "services/image/decode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_reader.h"
#include "services/image/raster.h"

namespace vesk::image {

namespace {

using base::Error;

// Changes ASCII letters only, whatever the locale; the bytes of a UTF-8 name pass through
// untouched.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The text after the last dot of the last component; none when the component has no dot or its only dot
// is its first character (".heic" is a hidden file without extension).
std::optional<std::string> extension_of(std::string_view path) {
  // The folder part goes first, so the dot in "a.b/photo" does not count. "photo." yields an empty
  // extension, which open_checked refuses like an unknown one.
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return lower(name.substr(dot + 1));
}

bool is_heif_extension(const std::string& ext) { return ext == "heic" || ext == "heif"; }

// Borrows the file, which must outlive this object. pread takes its own offset, so reads do not
// depend on a shared file position.
class FileSource : public Source {
 public:
  explicit FileSource(const platform::ReadableFile& file) : file_(file) {}
  std::uint64_t size() const override { return file_.size(); }
  long long read_at(std::uint64_t offset, void* out, std::size_t len) const override {
    // Also keeps the subtraction below from wrapping. With 100 bytes, a read of 12 at 90 is cut to
    // 10.
    if (offset >= file_.size()) return 0;
    len = static_cast<std::size_t>(std::min<std::uint64_t>(len, file_.size() - offset));
    std::size_t done = 0;
    while (done < len) {
      ssize_t n = ::pread(file_.fd(), static_cast<char*>(out) + done, len - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      // The file ended before size() said it would; the caller gets the short count.
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(done);
  }

 private:
  const platform::ReadableFile& file_;
};

// The checks of a source up to the opened file, which the decode then reads (so that what was checked is
// what is decoded).
base::Result<platform::ReadableFile> open_checked(const std::string& path, bool heif_only) {
  // c_str() ends at the first NUL: "a.txt\0.heic" would pass the extension test but open "a.txt".
  if (path.find('\0') != std::string::npos) return Error{std::string(kReadFailed)};
  auto ext = extension_of(path);
  bool accepted = ext && (is_heif_extension(*ext) || (!heif_only && (*ext == "tif" || *ext == "tiff")));
  if (!accepted) return Error{std::string(kUnsupportedFormat)};
  struct stat st {};
  // Folders, pipes and devices stop here, before the open.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Error{std::string(kReadFailed)};
  if (static_cast<std::uint64_t>(st.st_size) > kMaxSourceBytes) return Error{std::string(kImageTooLarge)};
  platform::ReadableFile file(path);
  if (!file.ok()) return Error{std::string(kReadFailed)};
  // The file may have grown between the two looks.
  if (file.size() > kMaxSourceBytes) return Error{std::string(kImageTooLarge)};
  char head[kSniffBytes];
  FileSource source(file);
  if (source.read_at(0, head, sizeof head) != static_cast<long long>(sizeof head)) {
    return Error{std::string(kDecodeFailed)};
  }
  if (is_heif_extension(*ext) && std::memcmp(head + 4, "ftyp", 4) != 0) return Error{std::string(kDecodeFailed)};
  return file;
}

}  // namespace

std::string failure_text(Failure f) {
  // Eight digits and the terminator: TiffOpen becomes "decode-failed:74690001".
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(f));
  return std::string(kDecodeFailed) + ":" + digits;
}

std::string error_of(Failure f) { return failure_text(f); }

base::Result<Output> output_format(std::string_view fmt) {
  std::string f = lower(fmt);
  if (f == "jpg" || f == "jpeg") return Output::Jpeg;
  if (f == "png") return Output::Png;
  return Error{std::string(kUnsupportedFormat)};
}

base::Result<void> check_preview_source(const std::string& path) {
  auto file = open_checked(path, false);
  if (!file.ok()) return Error{file.error()};
  return {};
}

base::Result<void> check_heic_source(const std::string& path) {
  auto file = open_checked(path, true);
  if (!file.ok()) return Error{file.error()};
  return {};
}

base::Result<void> check_pixel_budget(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return Error{std::string(kDecodeFailed)};
  // Testing each side first keeps the product far below 64 bits. 8000 x 8000 is exactly the cap
  // and passes; 8001 x 8000 does not.
  if (width > kMaxFramePixels || height > kMaxFramePixels || width * height > kMaxFramePixels) {
    return Error{std::string(kImageTooLarge)};
  }
  return {};
}

// Walks the first directory only. The value comes back as stored, not limited to 1 to 8, so
// callers must expect others.
std::uint32_t exif_orientation(std::string_view exif) {
  // The explicit length is needed because a plain literal would end at its first NUL.
  if (exif.substr(0, 6) == std::string_view("Exif\0\0", 6)) exif.remove_prefix(6);
  // The eight-byte header must be whole, since the readers below check no bounds themselves.
  if (exif.size() < 8) return 1;
  bool little = exif.substr(0, 2) == "II";
  if (!little && exif.substr(0, 2) != "MM") return 1;
  auto u16 = [&](std::size_t at) -> std::uint32_t {
    // Through unsigned char, so that bytes from 0x80 up are not sign-extended.
    auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(exif[at + k])); };
    return little ? (b(0) | b(1) << 8) : (b(0) << 8 | b(1));
  };
  auto u32 = [&](std::size_t at) -> std::uint32_t {
    return little ? (u16(at) | u16(at + 2) << 16) : (u16(at) << 16 | u16(at + 2));
  };
  if (u16(2) != 42) return 1;
  // Held in 64 bits so that an offset near the 32-bit limit cannot wrap in the sums below.
  std::uint64_t ifd = u32(4);
  if (ifd + 2 > exif.size()) return 1;
  std::uint32_t count = u16(static_cast<std::size_t>(ifd));
  for (std::uint32_t k = 0; k < count; ++k) {
    // Entries are 12 bytes after a two-byte count: with the directory at 8, entry 1 spans 22 to
    // 33.
    std::uint64_t at = ifd + 2 + 12ull * k;
    if (at + 12 > exif.size()) return 1;
    auto entry = static_cast<std::size_t>(at);
    if (u16(entry) != 274) continue;
    // SHORT, one value, kept in the entry itself.
    if (u16(entry + 2) != 3 || u32(entry + 4) < 1) return 1;
    return u16(entry + 8);
  }
  return 1;
}

base::Result<Encoded> decode_source(const Source& source, std::uint32_t frame, Output out, std::size_t reserve,
                                    const Abandon& abandon) {
  char head[kSniffBytes];
  if (source.read_at(0, head, sizeof head) != static_cast<long long>(sizeof head)) {
    return Error{std::string(kDecodeFailed)};
  }
  bool heif = std::memcmp(head + 4, "ftyp", 4) == 0;
  // libheif decodes a picture in one call; a HEIF page can be given up only before it is encoded.
  auto decoded = heif ? decode_heif_frame(source, frame) : decode_tiff_frame(source, frame, abandon);
  if (!decoded.ok()) return Error{decoded.error()};
  // An empty `abandon` is tested first because calling it would throw.
  if (abandon && abandon()) return Error{std::string(kCancelled)};
  convert_to_srgb(decoded->raster);
  auto bytes = encode(decoded->raster, out, reserve, abandon);
  if (!bytes.ok()) return Error{bytes.error()};
  return Encoded{std::move(bytes).value(), decoded->frames};
}

base::Result<Encoded> decode_file(const std::string& path, std::uint32_t frame, Output out, std::size_t reserve,
                                  const Abandon& abandon) {
  auto file = open_checked(path, false);
  if (!file.ok()) return Error{file.error()};
  // `source` refers to `file`, so both stay here until the decode returns.
  FileSource source(*file);
  return decode_source(source, frame, out, reserve, abandon);
}

}  // namespace vesk::image
