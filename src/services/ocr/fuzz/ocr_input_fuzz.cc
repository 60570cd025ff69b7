// What a recognition does with the page's bytes before the engine sees them: the format and header check,
// the pixel cap and the decode into the form Tesseract takes. Recognition itself is left out: at a second or
// more per image it would leave the fuzzer a few dozen inputs a minute.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/ocr/image_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool quiet = (vesk::ocr::quiet_image_errors(), true);
  (void)quiet;
  auto pix = vesk::ocr::read_ocr_image(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)pix;
  return 0;
}
