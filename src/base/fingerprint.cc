#include "base/fingerprint.h"

#include <cstdio>

namespace vesk::base {

void Fnv1a32::update(std::string_view bytes) {
  // Each step depends on the one before, so the loop is bound by multiply latency; unrolling only trims
  // the loop overhead around it.
  constexpr std::uint32_t kPrime = 16777619u;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  std::uint32_t h = h_;
  while (n >= 8) {
    h = (h ^ p[0]) * kPrime;
    h = (h ^ p[1]) * kPrime;
    h = (h ^ p[2]) * kPrime;
    h = (h ^ p[3]) * kPrime;
    h = (h ^ p[4]) * kPrime;
    h = (h ^ p[5]) * kPrime;
    h = (h ^ p[6]) * kPrime;
    h = (h ^ p[7]) * kPrime;
    p += 8;
    n -= 8;
  }
  while (n--) h = (h ^ *p++) * kPrime;
  h_ = h;
  len_ += bytes.size();
}

std::string Fnv1a32::text() const {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", h_);
  return std::string("fnv1a32:") + hex + ":" + std::to_string(len_);
}

std::string content_fingerprint(std::string_view bytes) {
  Fnv1a32 f;
  f.update(bytes);
  return f.text();
}

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char b : bytes) h = (h ^ b) * 0x100000001B3ull;
  return h;
}

}  // namespace vesk::base
