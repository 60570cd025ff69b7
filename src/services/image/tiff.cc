// TIFF pages through libtiff: a page is a directory. The pixels are read as stored (libtiff's RGBA reader
// is told the page is already upright) and the page's orientation tag is applied afterwards with the EXIF
// table, like every other turn.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "services/image/raster.h"

namespace vesk::image {

namespace {

using base::Error;

struct Client {
  const Source* source;
  std::uint64_t position = 0;
};

tmsize_t read_proc(thandle_t h, void* buf, tmsize_t size) {
  auto* c = static_cast<Client*>(h);
  if (size < 0) return -1;
  long long n = c->source->read_at(c->position, buf, static_cast<std::size_t>(size));
  if (n < 0) return -1;
  c->position += static_cast<std::uint64_t>(n);
  return static_cast<tmsize_t>(n);
}
tmsize_t write_proc(thandle_t, void*, tmsize_t) { return -1; }
toff_t seek_proc(thandle_t h, toff_t offset, int whence) {
  auto* c = static_cast<Client*>(h);
  std::uint64_t base = whence == SEEK_CUR ? c->position : whence == SEEK_END ? c->source->size() : 0;
  c->position = base + offset;
  return c->position;
}
int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t h) { return static_cast<Client*>(h)->source->size(); }
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

// libtiff's complaints would go to stderr; the answer says enough.
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The largest single allocation libtiff may make for us: a strip or tile of the largest page we take.
constexpr tmsize_t kMaxLibraryAlloc = static_cast<tmsize_t>(kMaxFramePixels * 8);

struct TiffClose {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

}  // namespace

base::Result<Frame> decode_tiff_frame(const Source& source, std::uint32_t frame, const Abandon& abandon) {
  Client client{&source};
  std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(),
                                                                          &TIFFOpenOptionsFree);
  if (!options) throw std::bad_alloc();
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxLibraryAlloc);
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &quiet, nullptr);
  std::unique_ptr<TIFF, TiffClose> tif(TIFFClientOpenExt("image", "rm", &client, &read_proc, &write_proc, &seek_proc,
                                                          &close_proc, &size_proc, &map_proc, &unmap_proc,
                                                          options.get()));
  if (!tif) return Error{error_of(Failure::TiffOpen)};

  // Counting follows the chain of directories; libtiff stops at a directory it has seen before.
  tdir_t pages = TIFFNumberOfDirectories(tif.get());
  if (pages == 0) return Error{error_of(Failure::TiffOpen)};
  if (frame >= pages) return Error{std::string(kPageOutOfRange)};
  if (!TIFFSetDirectory(tif.get(), static_cast<tdir_t>(frame))) return Error{error_of(Failure::TiffFrame)};

  std::uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height)) {
    return Error{error_of(Failure::TiffFrame)};
  }
  if (auto budget = check_pixel_budget(width, height); !budget.ok()) return Error{budget.error()};

  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
  if (!TIFFIsCODECConfigured(compression)) return Error{std::string(kCodecUnavailable)};

  char message[1024] = {0};
  if (!TIFFRGBAImageOK(tif.get(), message)) return Error{error_of(Failure::TiffPixels)};
  TIFFRGBAImage img;
  std::memset(&img, 0, sizeof img);
  if (!TIFFRGBAImageBegin(&img, tif.get(), 1, message)) return Error{error_of(Failure::TiffPixels)};
  std::unique_ptr<TIFFRGBAImage, decltype(&TIFFRGBAImageEnd)> end(&img, &TIFFRGBAImageEnd);
  // Rows as stored, top to bottom: the orientation tag is applied later, once.
  img.req_orientation = ORIENTATION_TOPLEFT;
  img.orientation = ORIENTATION_TOPLEFT;

  std::size_t stride = static_cast<std::size_t>(width) * 4;
  std::shared_ptr<std::uint8_t[]> pixels(new std::uint8_t[stride * height]);
  // In bands, so that a page nobody waits for any more is given up; a band is whole strips or tiles, so
  // that none is decoded twice.
  std::uint32_t unit = 0;
  if (TIFFIsTiled(tif.get())) {
    TIFFGetField(tif.get(), TIFFTAG_TILELENGTH, &unit);
  } else {
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ROWSPERSTRIP, &unit);
  }
  std::uint32_t band = height;
  if (abandon && unit > 0 && unit < height) band = std::max(unit, kBandRows / unit * unit);
  for (std::uint32_t y = 0; y < height; y += band) {
    if (y > 0 && abandon()) return Error{std::string(kCancelled)};
    std::uint32_t rows = std::min(band, height - y);
    img.row_offset = static_cast<int>(y);
    if (!TIFFRGBAImageGet(&img, reinterpret_cast<std::uint32_t*>(pixels.get() + y * stride), width, rows)) {
      return Error{error_of(Failure::TiffPixels)};
    }
  }
  bool alpha = img.alpha != 0;

  Frame out;
  out.frames = pages;
  Raster& r = out.raster;
  r.width = width;
  r.height = height;
  r.channels = 4;
  r.stride = stride;
  r.pixels = pixels.get();
  r.owner = pixels;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
  r.orientation = orientation;

  std::uint32_t icc_size = 0;
  void* icc = nullptr;
  if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &icc_size, &icc) && icc && icc_size > 0) {
    r.icc.assign(static_cast<const char*>(icc), icc_size);
  }

  if (alpha) {
    // libtiff hands alpha premultiplied; PNG keeps it straight.
    for (std::uint32_t y = 0; y < height; ++y) {
      std::uint8_t* p = r.pixels + y * stride;
      for (std::uint32_t x = 0; x < width; ++x, p += 4) {
        unsigned a = p[3];
        if (a == 0 || a == 255) continue;
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
      }
    }
  } else {
    // An opaque page leaves its alpha out of the file.
    for (std::uint32_t y = 0; y < height; ++y) {
      std::uint8_t* row = r.pixels + y * stride;
      std::uint8_t* to = row;
      const std::uint8_t* from = row;
      for (std::uint32_t x = 0; x < width; ++x, from += 4, to += 3) {
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
      }
    }
    r.channels = 3;
  }
  return out;
}

}  // namespace vesk::image
