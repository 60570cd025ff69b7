// Standard base64 ("+", "/", "=" padding). Decoding is strict: canonical padding, no other characters, zero
// unused bits in the last symbol; a fault is described by the texts the page knows.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace vesk::base {

// The decoded bytes, or one of "Invalid symbol B, offset I.", "Invalid input length: N",
// "Invalid last symbol B, offset I.", "Invalid padding".
Result<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

}  // namespace vesk::base
