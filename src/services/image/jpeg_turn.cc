#include "services/image/jpeg_turn.h"

#include "services/image/decode.h"

#include <turbojpeg.h>

#include <memory>

namespace vesk::image {

namespace {

std::uint32_t read_be16(const unsigned char* p) { return p[0] << 8 | p[1]; }

struct TjClose {
  void operator()(void* h) const { tjDestroy(h); }
};
struct TjFree {
  void operator()(unsigned char* p) const { tjFree(p); }
};

}  // namespace

int jpeg_exif_orientation(std::string_view jpeg) {
  const auto* p = reinterpret_cast<const unsigned char*>(jpeg.data());
  const std::size_t n = jpeg.size();
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return 1;
  std::size_t at = 2;
  // The markers before the first scan; the EXIF block is among them.
  while (at + 4 <= n) {
    if (p[at] != 0xFF) return 1;
    unsigned marker = p[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return 1;
    std::size_t len = read_be16(p + at + 2);
    if (len < 2 || at + 2 + len > n) return 1;
    std::string_view body(jpeg.data() + at + 4, len - 2);
    if (marker == 0xE1 && body.size() >= 6 && body.compare(0, 6, std::string_view("Exif\0\0", 6)) == 0)
      return static_cast<int>(exif_orientation(body));
    at += 2 + len;
  }
  return 1;
}

base::Result<std::string> turn_jpeg(std::string_view jpeg, int quarter_turns) {
  std::unique_ptr<void, TjClose> handle(tjInitTransform());
  if (!handle) return base::fail("jpeg-turn-failed: " + std::string(tjGetErrorStr2(nullptr)));
  auto* src = reinterpret_cast<const unsigned char*>(jpeg.data());
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), src, jpeg.size(), &width, &height, &subsamp, &colorspace) != 0)
    return base::fail("jpeg-turn-failed: " + std::string(tjGetErrorStr2(handle.get())));
  if (std::uint64_t(width) * std::uint64_t(height) > kTurnPixelCap) return base::fail("image-too-large");
  // Turning the stored picture of a file shown by its EXIF orientation would turn it about the wrong axis.
  if (jpeg_exif_orientation(jpeg) != 1) return base::fail("jpeg-turn-oriented");
  int turns = ((quarter_turns % 4) + 4) % 4;
  if (turns == 0) return std::string(jpeg);
  tjtransform xf{};
  xf.op = turns == 1 ? TJXOP_ROT90 : turns == 2 ? TJXOP_ROT180 : TJXOP_ROT270;
  // A size that is no whole number of coding blocks leaves the partial edge blocks unturned (a stripe at the
  // wrong edge) or, trimmed, loses pixels: neither is the picture the user turned.
  xf.options = TJXOPT_PERFECT;
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  // The scan limit stops a progressive file of endless scans from holding a worker.
  int rc = tjTransform(handle.get(), src, jpeg.size(), 1, &out, &out_size, &xf, TJFLAG_LIMITSCANS);
  std::unique_ptr<unsigned char, TjFree> owned(out);
  if (rc != 0) {
    std::string why = tjGetErrorStr2(handle.get());
    if (why.find("not perfect") != std::string::npos) return base::fail("jpeg-turn-imperfect");
    return base::fail("jpeg-turn-failed: " + why);
  }
  return std::string(reinterpret_cast<const char*>(out), out_size);
}

}  // namespace vesk::image
