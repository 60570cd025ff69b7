// Quarter turns of a JPEG file without decoding it: libjpeg-turbo's lossless transform moves the coded blocks,
// so the turned file keeps every pixel, its quality and its markers (EXIF, colour profile, JFIF density).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vesk::image {

// The most pixels a turn takes on, the editor's own bound: the transform holds every coded block in memory.
inline constexpr std::uint64_t kTurnPixelCap = 64'000'000;

// The value of the EXIF orientation tag of a JPEG's first EXIF block; 1 (upright) when there is none or it
// cannot be read.
int jpeg_exif_orientation(std::string_view jpeg);

// `jpeg` turned by `quarter_turns` quarters clockwise (any integer; negative turns anticlockwise). Refused, so
// that the caller turns the decoded picture instead: a picture its viewer shows turned by its EXIF orientation
// ("jpeg-turn-oriented"), one whose edge blocks would stay where they are ("jpeg-turn-imperfect", a size that
// is no whole number of coding blocks), one above the cap ("image-too-large"), anything else libjpeg-turbo
// cannot transform ("jpeg-turn-failed: " and its text).
base::Result<std::string> turn_jpeg(std::string_view jpeg, int quarter_turns);

}  // namespace vesk::image
