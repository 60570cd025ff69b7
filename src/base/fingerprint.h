// Content fingerprints: the 32-bit FNV-1a text that the page computes alike ("fnv1a32:" + eight hex digits
// + ":" + length), and the 64-bit FNV-1a that names version folders.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::base {

class Fnv1a32 {
 public:
  Fnv1a32() = default;
  // Goes on from where a fingerprint of `length` bytes stood at `hash`.
  Fnv1a32(std::uint32_t hash, std::uint64_t length) : h_(hash), len_(length) {}

  void update(std::string_view bytes);
  std::uint32_t hash() const { return h_; }
  std::uint64_t length() const { return len_; }
  // "fnv1a32:" + the hash as eight lower-case hex digits + ":" + the length in decimal.
  std::string text() const;

 private:
  std::uint32_t h_ = 0x811C9DC5u;
  std::uint64_t len_ = 0;
};

std::string content_fingerprint(std::string_view bytes);
std::uint64_t fnv1a64(std::string_view bytes);

}  // namespace vesk::base
