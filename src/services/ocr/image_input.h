// The image a recognition reads: decoded by Leptonica from the bytes the page sent, after the header has
// shown it to be of a format we take and within the pixel cap.
#pragma once

#include <memory>
#include <string_view>

#include "base/result.h"

struct Pix;

namespace vesk::ocr {

struct PixFree {
  void operator()(Pix* pix) const;
};
using OwnedPix = std::unique_ptr<Pix, PixFree>;

// The image in a form Tesseract takes as it is (1, 8 or 32 bits a pixel, no colour map, no alpha: transparent
// parts show as white), or "ocr-bad-data" for bytes that are no image of a taken format, an image over
// kMaxPixels, or one that does not decode.
base::Result<OwnedPix> read_ocr_image(std::string_view bytes);

// Leptonica writes every refused image to standard error; the fuzz target turns that off.
void quiet_image_errors();

}  // namespace vesk::ocr
