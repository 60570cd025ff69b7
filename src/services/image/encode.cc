// PNG through libpng at zlib's fastest settings (the PNG is carried to the page once and never stored) and JPEG
// through libjpeg-turbo at quality 90, each written straight into the answer behind the reserved bytes. The
// orientation is applied as the rows are handed to the encoder, so no turned copy of the picture is made.
// jpeglib.h uses size_t and FILE without including their headers.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "services/image/raster.h"

namespace vesk::image {

namespace {

using base::Error;

// Output pixel (x, y) of the turned picture comes from stored pixel (sx, sy); orientation by the EXIF table.
struct Turn {
  std::uint32_t orientation;
  std::uint32_t width, height;  // stored
  bool swaps() const { return orientation >= 5 && orientation <= 8; }
  std::uint32_t out_width() const { return swaps() ? height : width; }
  std::uint32_t out_height() const { return swaps() ? width : height; }
};

// Fills one output row of `channels` bytes per pixel.
void turned_row(const Raster& r, const Turn& t, std::uint32_t y, int channels, std::uint8_t* out) {
  const std::uint32_t W = r.width, H = r.height;
  const int in_ch = r.channels;
  auto at = [&](std::uint32_t sx, std::uint32_t sy) { return r.pixels + sy * r.stride + sx * in_ch; };
  std::uint32_t ow = t.out_width();
  switch (t.orientation) {
    case 2: case 3: case 4: case 5: case 6: case 7: case 8: {
      for (std::uint32_t x = 0; x < ow; ++x) {
        std::uint32_t sx = x, sy = y;
        switch (t.orientation) {
          case 2: sx = W - 1 - x; sy = y; break;
          case 3: sx = W - 1 - x; sy = H - 1 - y; break;
          case 4: sx = x; sy = H - 1 - y; break;
          case 5: sx = y; sy = x; break;
          case 6: sx = y; sy = H - 1 - x; break;
          case 7: sx = W - 1 - y; sy = H - 1 - x; break;
          case 8: sx = W - 1 - y; sy = x; break;
        }
        std::memcpy(out + x * channels, at(sx, sy), static_cast<std::size_t>(channels));
      }
      return;
    }
    default: {
      const std::uint8_t* src = at(0, y);
      if (channels == in_ch) {
        std::memcpy(out, src, static_cast<std::size_t>(ow) * channels);
      } else {
        for (std::uint32_t x = 0; x < ow; ++x) std::memcpy(out + x * channels, src + x * in_ch, 3);
      }
    }
  }
}

bool direct_rows(const Raster& r, const Turn& t, int channels) {
  return (t.orientation < 2 || t.orientation > 8) && channels == r.channels;
}

// --- PNG ---

struct PngSink {
  std::string* out;
  std::size_t reserve;
  const Abandon* abandon;
  bool too_large = false;
  bool abandoned = false;
  jmp_buf jump;
};

void png_write(png_structp png, png_bytep data, png_size_t len) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (sink->out->size() - sink->reserve + len > kMaxEncodedBytes) {
    sink->too_large = true;
    png_error(png, "too large");
  }
  try {
    sink->out->append(reinterpret_cast<const char*>(data), len);
  } catch (...) {
    png_error(png, "out of memory");
  }
}
void png_flush(png_structp) {}
[[noreturn]] void png_fail(png_structp png, png_const_charp) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::longjmp(sink->jump, 1);
}
void png_quiet(png_structp, png_const_charp) {}

// No object with a destructor lives in this frame: libpng leaves it by longjmp.
bool png_rows(PngSink* sink, const Raster* r, const Turn* t, int channels, std::uint8_t* row) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, &png_fail, &png_quiet);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(sink->jump)) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, sink, &png_write, &png_flush);
  // The fastest level with run-length matching behind the Sub filter: on photographs and scans as small as
  // zlib's default search at that level, and about twice as fast.
  png_set_compression_level(png, Z_BEST_SPEED);
  png_set_compression_strategy(png, Z_RLE);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(png, info, t->out_width(), t->out_height(), 8, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  bool direct = direct_rows(*r, *t, channels);
  for (std::uint32_t y = 0; y < t->out_height(); ++y) {
    if (y > 0 && y % kBandRows == 0 && *sink->abandon && (*sink->abandon)()) {
      sink->abandoned = true;
      png_error(png, "abandoned");
    }
    if (direct) {
      png_write_row(png, r->pixels + y * r->stride);
    } else {
      turned_row(*r, *t, y, channels, row);
      png_write_row(png, row);
    }
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// --- JPEG ---

struct JpegSink {
  jpeg_error_mgr err;  // first: libjpeg hands back this pointer
  jpeg_destination_mgr dest;
  std::string* out;
  std::size_t reserve;
  std::size_t written = 0;  // bytes of the encoded file in `out` before the free space
  bool too_large = false;
  jmp_buf jump;
};

constexpr std::size_t kJpegChunk = 1u << 20;

void jpeg_init(j_compress_ptr) {}
boolean jpeg_empty(j_compress_ptr c) {
  auto* sink = reinterpret_cast<JpegSink*>(c->err);
  std::size_t used = sink->out->size() - sink->reserve;
  if (used > kMaxEncodedBytes) {
    sink->too_large = true;
    std::longjmp(sink->jump, 1);
  }
  try {
    sink->out->resize(sink->out->size() + std::max(kJpegChunk, used));
  } catch (...) {
    std::longjmp(sink->jump, 1);
  }
  auto* base = reinterpret_cast<JOCTET*>(sink->out->data());
  sink->dest.next_output_byte = base + sink->reserve + used;
  sink->dest.free_in_buffer = sink->out->size() - sink->reserve - used;
  return TRUE;
}
void jpeg_term(j_compress_ptr c) {
  auto* sink = reinterpret_cast<JpegSink*>(c->err);
  sink->written = sink->out->size() - sink->reserve - sink->dest.free_in_buffer;
}
[[noreturn]] void jpeg_fail(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegSink*>(c->err)->jump, 1); }
void jpeg_quiet(j_common_ptr, int) {}

bool jpeg_rows(JpegSink* sink, const Raster* r, const Turn* t, std::uint8_t* row) {
  jpeg_compress_struct c;
  std::memset(&c, 0, sizeof c);
  c.err = jpeg_std_error(&sink->err);
  sink->err.error_exit = &jpeg_fail;
  sink->err.emit_message = &jpeg_quiet;
  if (setjmp(sink->jump)) {
    jpeg_destroy_compress(&c);
    return false;
  }
  jpeg_create_compress(&c);
  sink->dest.init_destination = &jpeg_init;
  sink->dest.empty_output_buffer = &jpeg_empty;
  sink->dest.term_destination = &jpeg_term;
  auto* base = reinterpret_cast<JOCTET*>(sink->out->data());
  sink->dest.next_output_byte = base + sink->reserve;
  sink->dest.free_in_buffer = sink->out->size() - sink->reserve;
  c.dest = &sink->dest;
  c.image_width = t->out_width();
  c.image_height = t->out_height();
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  bool direct = direct_rows(*r, *t, 3);
  while (c.next_scanline < c.image_height) {
    JSAMPROW line = row;
    if (direct) {
      line = r->pixels + c.next_scanline * r->stride;
    } else {
      turned_row(*r, *t, c.next_scanline, 3, row);
    }
    jpeg_write_scanlines(&c, &line, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

}  // namespace

base::Result<std::string> encode(const Raster& raster, Output out, std::size_t reserve, const Abandon& abandon) {
  Turn turn{raster.orientation, raster.width, raster.height};
  int channels = out == Output::Jpeg ? 3 : raster.channels;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(turn.out_width()) * 4);
  std::string bytes;
  if (out == Output::Png) {
    // Room for the whole picture unpacked, which a PNG exceeds only by its framing: the buffer then never
    // moves, and the untouched rest of it is never backed by memory.
    bytes.reserve(reserve + static_cast<std::size_t>(turn.out_width() * channels + 1) * turn.out_height() + 65536);
    bytes.assign(reserve, '\0');
    PngSink sink{};
    sink.out = &bytes;
    sink.reserve = reserve;
    sink.abandon = &abandon;
    if (!png_rows(&sink, &raster, &turn, channels, row.data())) {
      if (sink.abandoned) return Error{std::string(kCancelled)};
      return Error{sink.too_large ? std::string(kImageTooLarge) : error_of(Failure::PngEncode)};
    }
  } else {
    bytes.assign(reserve + static_cast<std::size_t>(turn.out_width()) * turn.out_height() + kJpegChunk, '\0');
    JpegSink sink{};
    sink.out = &bytes;
    sink.reserve = reserve;
    if (!jpeg_rows(&sink, &raster, &turn, row.data())) {
      return Error{sink.too_large ? std::string(kImageTooLarge) : error_of(Failure::JpegEncode)};
    }
    if (sink.written > kMaxEncodedBytes) return Error{std::string(kImageTooLarge)};
    bytes.resize(reserve + sink.written);
  }
  if (bytes.size() - reserve > kMaxEncodedBytes) return Error{std::string(kImageTooLarge)};
  return bytes;
}

}  // namespace vesk::image
