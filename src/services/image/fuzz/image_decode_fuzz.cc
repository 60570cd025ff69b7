// Untrusted bytes through the whole decode: HEIF or TIFF by signature, frame 0 and frame 1, into PNG.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "services/image/decode.h"

namespace {

class Bytes : public vesk::image::Source {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint64_t size() const override { return size_; }
  long long read_at(std::uint64_t offset, void* out, std::size_t len) const override {
    if (offset >= size_) return 0;
    std::size_t n = len < size_ - offset ? len : static_cast<std::size_t>(size_ - offset);
    // The libraries ask for zero bytes into no buffer at times; memcpy may not be handed a null pointer.
    if (n > 0) std::memcpy(out, data_ + offset, n);
    return static_cast<long long>(n);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes source(data, size);
  // The last byte picks the frame and the output, so that both encoders and the page count are reached.
  std::uint32_t frame = size > 0 && (data[size - 1] & 1) ? 1 : 0;
  auto out = size > 0 && (data[size - 1] & 2) ? vesk::image::Output::Jpeg : vesk::image::Output::Png;
  // A few bands of rows are enough to reach every reader and encoder path; the 64-megapixel fax seeds would
  // otherwise spend seconds a run on white paper.
  int bands = 0;
  (void)vesk::image::decode_source(source, frame, out, 8, [&] { return ++bands > 16; });
  return 0;
}
