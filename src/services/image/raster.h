// What a frame decoder hands the encoder: 8-bit interleaved pixels, the embedded profile and the orientation
// still to apply. Internal to the image service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "services/image/decode.h"

namespace vesk::image {

struct Raster {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 3;  // 3 (RGB) or 4 (RGBA, straight alpha)
  std::size_t stride = 0;
  std::uint8_t* pixels = nullptr;
  std::shared_ptr<void> owner;  // keeps `pixels` alive
  std::string icc;              // the embedded ICC profile, if any
  std::uint32_t orientation = 1;
};

struct Frame {
  Raster raster;
  std::uint32_t frames = 0;
};

std::string error_of(Failure f);

base::Result<Frame> decode_heif_frame(const Source& source, std::uint32_t frame);
base::Result<Frame> decode_tiff_frame(const Source& source, std::uint32_t frame, const Abandon& abandon = {});

// Converts the pixels to sRGB in place when the profile is one lcms2 takes for them; otherwise leaves them.
void convert_to_srgb(Raster& raster);

// The encoded file behind `reserve` zero bytes, turned by the raster's orientation.
base::Result<std::string> encode(const Raster& raster, Output out, std::size_t reserve, const Abandon& abandon = {});

// Rows between two questions to Abandon.
inline constexpr std::uint32_t kBandRows = 64;

}  // namespace vesk::image
