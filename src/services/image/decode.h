// Turning one frame (one page) of a HEIC, HEIF or TIFF file into a whole PNG or JPEG file in memory: frames
// are libheif's top-level images (the primary first) or libtiff's directories; a frame with an embedded ICC
// profile goes to sRGB through lcms2; its orientation is applied exactly once; three caps hold before memory
// is committed (the file's size, the frame's pixel count, the encoded size). Failures are short kebab-case
// codes that the page matches by substring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vesk::image {

inline constexpr std::uint64_t kMaxSourceBytes = 268'435'456;    // 256 MiB
inline constexpr std::uint64_t kMaxFramePixels = 64'000'000;
inline constexpr std::uint64_t kMaxEncodedBytes = 314'572'800;   // 300 MiB
inline constexpr std::size_t kSniffBytes = 12;

inline constexpr std::string_view kUnsupportedFormat = "unsupported-format";
inline constexpr std::string_view kReadFailed = "read-failed";
inline constexpr std::string_view kImageTooLarge = "image-too-large";
inline constexpr std::string_view kDecodeFailed = "decode-failed";
inline constexpr std::string_view kPageOutOfRange = "page-out-of-range";
inline constexpr std::string_view kCodecUnavailable = "codec-unavailable";
// A decode given up because its request was superseded or withdrawn while it ran.
inline constexpr std::string_view kCancelled = "cancelled";

// A library step that failed, answered as "decode-failed:" and these eight hexadecimal digits.
enum class Failure : std::uint32_t {
  HeifRead = 0x68650001,     // libheif could not read the file's boxes
  HeifFrame = 0x68650002,    // the frame's image item could not be opened
  HeifDecode = 0x68650003,   // the frame's pixels could not be decoded
  TiffOpen = 0x74690001,     // libtiff could not read the header or the first directory
  TiffFrame = 0x74690002,    // the frame's directory could not be read
  TiffPixels = 0x74690003,   // the frame's pixels could not be read (or its kind of pixels is not handled)
  PngEncode = 0x706e0001,    // libpng failed
  JpegEncode = 0x6a700001,   // libjpeg failed
  SourceRead = 0x72640001,   // the file could not be read after it was opened
};
std::string failure_text(Failure f);

enum class Output { Png, Jpeg };

struct Encoded {
  std::string bytes;         // `reserve` zero bytes, then the whole encoded file
  std::uint32_t frames = 0;  // frames (pages) of the source
};

// Where the bytes come from: a file opened once, or memory.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  // Bytes read at `offset` into `out` (fewer at the end), or -1.
  virtual long long read_at(std::uint64_t offset, void* out, std::size_t len) const = 0;
};

// "jpg" and "jpeg" (any case) are JPEG, "png" is PNG; anything else is "unsupported-format".
base::Result<Output> output_format(std::string_view fmt);

// The checks before a file goes to a decoder, in order: the extension (tif, tiff, heic, heif, any case; the
// HEIC variant heic and heif only), the status (a regular file, links followed), the size cap, the first 12
// bytes, and "ftyp" at bytes 4 to 7 for heic and heif.
base::Result<void> check_preview_source(const std::string& path);
base::Result<void> check_heic_source(const std::string& path);
// A zero side is "decode-failed", more than kMaxFramePixels "image-too-large".
base::Result<void> check_pixel_budget(std::uint64_t width, std::uint64_t height);

// The value of EXIF tag 274 in an EXIF block (a TIFF structure, optionally behind "Exif\0\0"); 1 when
// there is none or it cannot be read.
std::uint32_t exif_orientation(std::string_view exif);

// Asked now and then while a page is decoded and encoded (between bands of rows); true gives the work up
// with "cancelled". Whoever asked for the page has stopped waiting for it, so finishing it is waste.
using Abandon = std::function<bool()>;

// Decodes frame `frame` (0-based) of the file at `path` after check_preview_source.
base::Result<Encoded> decode_file(const std::string& path, std::uint32_t frame, Output out, std::size_t reserve,
                                  const Abandon& abandon = {});
// The same over bytes already in memory, told apart by their signature (the fuzz target's way in).
base::Result<Encoded> decode_source(const Source& source, std::uint32_t frame, Output out, std::size_t reserve,
                                    const Abandon& abandon = {});

}  // namespace vesk::image
