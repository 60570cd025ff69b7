#include "services/ocr/image_input.h"

#include <leptonica/allheaders.h>

#include <cstdint>

#include "services/ocr/ocr.h"

namespace vesk::ocr {

void PixFree::operator()(Pix* pix) const { pixDestroy(&pix); }

namespace {

base::Error bad_data() { return base::fail(std::string(kBadData)); }

// The formats a desktop's bitmap decoder reads that Leptonica reads too. GIF is left out: Leptonica learns a
// GIF's size only by decoding every frame, so its size cannot be checked before memory is taken. Leptonica's
// own formats (PNM, SPIX, JP2, PDF and PostScript wrappers) are not images the page sends.
bool taken_format(l_int32 format) {
  switch (format) {
    case IFF_PNG:
    case IFF_JFIF_JPEG:
    case IFF_BMP:
    case IFF_WEBP:
      return true;
    default:
      return L_FORMAT_IS_TIFF(format);
  }
}

bool within_cap(std::int64_t w, std::int64_t h) {
  return w > 0 && h > 0 && static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) <= kMaxPixels;
}

std::int64_t little_endian(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint32_t v = 0;
  for (std::size_t k = size; k-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes[at + k]);
  return size == 2 ? static_cast<std::int64_t>(v) : static_cast<std::int64_t>(static_cast<std::int32_t>(v));
}

// Leptonica reads a BMP's header by decoding the whole image, so its size is read here first: from the core
// header (16-bit sizes) or any later info header (32-bit, the height negative for top-down rows).
bool bmp_within_cap(std::string_view bytes) {
  if (bytes.size() < 26) return false;
  std::int64_t header = little_endian(bytes, 14, 4);
  if (header == 12) return within_cap(little_endian(bytes, 18, 2), little_endian(bytes, 20, 2));
  std::int64_t h = little_endian(bytes, 22, 4);
  return within_cap(little_endian(bytes, 18, 4), h < 0 ? -h : h);
}

}  // namespace

void quiet_image_errors() { setMsgSeverity(L_SEVERITY_NONE); }

base::Result<OwnedPix> read_ocr_image(std::string_view bytes) {
  const auto* data = reinterpret_cast<const l_uint8*>(bytes.data());
  l_int32 format = IFF_UNKNOWN;
  if (bytes.size() < 12 || findFileFormatBuffer(data, &format) != 0 || !taken_format(format)) return bad_data();
  if (format == IFF_BMP && !bmp_within_cap(bytes)) return bad_data();
  l_int32 w = 0, h = 0, bps = 0, spp = 0, iscmap = 0;
  if (pixReadHeaderMem(data, bytes.size(), &format, &w, &h, &bps, &spp, &iscmap) != 0 || !within_cap(w, h)) {
    return bad_data();
  }
  OwnedPix pix(pixReadMem(data, bytes.size()));
  // The decoder's own idea of the size is checked again: a header and its image can disagree.
  if (!pix || !within_cap(pixGetWidth(pix.get()), pixGetHeight(pix.get()))) return bad_data();

  if (pixGetColormap(pix.get())) {
    pix.reset(pixRemoveColormap(pix.get(), REMOVE_CMAP_BASED_ON_SRC));
    if (!pix) return bad_data();
  }
  l_int32 depth = pixGetDepth(pix.get());
  if (depth == 32 && pixGetSpp(pix.get()) == 4) {
    pix.reset(pixRemoveAlpha(pix.get()));
  } else if (depth == 16) {
    pix.reset(pixConvert16To8(pix.get(), L_MS_BYTE));
  } else if (depth != 1 && depth != 8 && depth != 32) {
    pix.reset(pixConvertTo8(pix.get(), 0));
  }
  if (!pix) return bad_data();
  return pix;
}

}  // namespace vesk::ocr
