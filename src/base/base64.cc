/*
 * Turns bytes into padded base64 text and back. Decoding runs in two stages: a loop over quads
 * that takes plain symbols only, then a tail of at most four characters where padding may appear.
 * The first fault met ends the call with an error text that gives its byte value and offset, or
 * the length. Both directions work from the same alphabet, and nothing is kept between calls.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace vesk::base {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;
constexpr unsigned char kPad = '=';

// Built at compile time from kAlphabet, with 256 entries so that a byte can index it without a
// range check. '=' stays kInvalid here, so the tail loop has to test for padding before it looks a
// symbol up.
constexpr auto kDecode = [] {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}();

Error invalid_symbol(std::size_t index, unsigned char b) {
  return Error{"Invalid symbol " + std::to_string(b) + ", offset " + std::to_string(index) + "."};
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::string out;
  if (n == 0) return out;
  const std::size_t rem = n % 4;
  // A single stray character at the end (a line break, say) is named before anything else.
  if (rem == 1 && in[n - 1] != kPad && kDecode[in[n - 1]] == kInvalid)
    return invalid_symbol(n - 1, in[n - 1]);
  // Every quad but the last is plain symbols; the last one may carry padding.
  std::size_t body = n - rem;
  // A full last quad is held back for the tail, since it alone may be padded: n = 8 and n = 6 both
  // give a body of 4.
  if (rem == 0) body -= 4;
  out.reserve(n / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      std::uint8_t m = kDecode[in[i + k]];
      if (m == kInvalid) return invalid_symbol(i + k, in[i + k]);
      v = (v << 6) | m;
    }
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
  }

  std::uint8_t morsels[4] = {0, 0, 0, 0};
  std::size_t count = 0, padding = 0, first_pad = 0;
  unsigned char last_symbol = 0;
  for (std::size_t k = 0; body + k < n; ++k) {
    unsigned char b = in[body + k];
    if (b == kPad) {
      if (k < 2) return invalid_symbol(body + k, b);
      if (padding == 0) first_pad = k;
      ++padding;
      continue;
    }
    // The blame falls on the first pad, not on the symbol after it: "QU=I" reports offset 2.
    if (padding > 0) return invalid_symbol(body + first_pad, kPad);
    std::uint8_t m = kDecode[b];
    if (m == kInvalid) return invalid_symbol(body + k, b);
    last_symbol = b;
    morsels[count++] = m;
  }
  if (count < 2) return Error{"Invalid input length: " + std::to_string(body + count)};
  if ((padding + count) % 4 != 0) return Error{"Invalid padding"};
  std::size_t bytes = count * 6 / 8;
  std::uint32_t v = (std::uint32_t{morsels[0]} << 26) | (std::uint32_t{morsels[1]} << 20) |
                    (std::uint32_t{morsels[2]} << 14) | (std::uint32_t{morsels[3]} << 8);
  // The symbols sit left-aligned in v, so what lies below the whole bytes has to be zero. In
  // "QUJ=" three symbols carry 18 bits for 2 bytes; J is 9, binary 001001, and its low two bits
  // are not zero.
  std::uint32_t unused = ~std::uint32_t{0} >> (bytes * 8);
  if (v & unused) {
    return Error{"Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                        std::to_string(body + count - 1) + "."};
  }
  for (std::size_t k = 0; k < bytes; ++k) out.push_back(static_cast<char>(v >> (24 - 8 * k)));
  return out;
}

std::string base64_encode(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out;
  // Sized exactly, padding included, so the writes through `o` need no checks: 4 bytes take 8
  // characters.
  out.resize((n + 2) / 3 * 4);
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  if (n - i == 1) {
    std::uint32_t v = std::uint32_t{p[i]} << 16;
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = '=';
    *o++ = '=';
  } else if (n - i == 2) {
    std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8);
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = '=';
  }
  return out;
}

}  // namespace vesk::base
