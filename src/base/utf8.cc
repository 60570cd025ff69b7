/*
 * Checks byte strings as strict UTF-8 and converts between code points and bytes. A single scanner
 * finds the first fault at or after an offset; the validity checks run it once from the start,
 * while the lossy conversion keeps restarting it just past each fault until it finds no more or
 * the input ends mid-sequence. Encoding and decoding of single code points do no validation, so
 * their callers must supply valid values or text.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace vesk::base {

namespace {

bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Offsets in the result count from the start of `s`, not from `i`, and `i` must sit on a sequence
// boundary, since a continuation byte there is reported as a fault.
std::optional<Utf8Fault> utf8_fault_from(std::string_view s, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  while (i < n) {
    // Skip ASCII eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      // Copying avoids a misaligned read, and the mask tests every byte's top bit, so byte order
      // doesn't matter.
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (b >= 0xC2 && b <= 0xDF) {
      if (i + 1 >= n) return Utf8Fault{i, 0};
      if (!is_cont(p[i + 1])) return Utf8Fault{i, 1};
      i += 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (i + 1 >= n) return Utf8Fault{i, 0};
      unsigned char c = p[i + 1];
      // After E0 a second byte below A0 would be overlong; after ED one above 9F would encode a
      // surrogate.
      bool ok = b == 0xE0 ? (c >= 0xA0 && c <= 0xBF) : b == 0xED ? (c >= 0x80 && c <= 0x9F) : is_cont(c);
      if (!ok) return Utf8Fault{i, 1};
      if (i + 2 >= n) return Utf8Fault{i, 0};
      if (!is_cont(p[i + 2])) return Utf8Fault{i, 2};
      i += 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      if (i + 1 >= n) return Utf8Fault{i, 0};
      unsigned char c = p[i + 1];
      // F0 needs at least 90 to exceed U+FFFF, and F4 at most 8F to stay within U+10FFFF.
      bool ok = b == 0xF0 ? (c >= 0x90 && c <= 0xBF) : b == 0xF4 ? (c >= 0x80 && c <= 0x8F) : is_cont(c);
      if (!ok) return Utf8Fault{i, 1};
      if (i + 2 >= n) return Utf8Fault{i, 0};
      if (!is_cont(p[i + 2])) return Utf8Fault{i, 2};
      if (i + 3 >= n) return Utf8Fault{i, 0};
      if (!is_cont(p[i + 3])) return Utf8Fault{i, 3};
      i += 4;
    } else {
      return Utf8Fault{i, 1};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Utf8Fault> utf8_fault(std::string_view bytes) { return utf8_fault_from(bytes, 0); }

bool is_utf8(std::string_view bytes) { return !utf8_fault_from(bytes, 0).has_value(); }

std::string describe(const Utf8Fault& fault) {
  if (fault.error_len == 0)
    return "incomplete utf-8 byte sequence from index " + std::to_string(fault.valid_up_to);
  return "invalid utf-8 sequence of " + std::to_string(fault.error_len) + " bytes from index " +
         std::to_string(fault.valid_up_to);
}

// For E2 82 41 the scanner reports {0, 2}, so both bytes become one U+FFFD and scanning resumes at
// 41, which survives as "A".
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    auto fault = utf8_fault_from(bytes, pos);
    if (!fault) {
      out.append(bytes.substr(pos));
      return out;
    }
    if (out.empty()) out.reserve(bytes.size() + 16);
    out.append(bytes.substr(pos, fault->valid_up_to - pos));
    out.append("\xEF\xBF\xBD");
    if (fault->error_len == 0) return out;
    pos = fault->valid_up_to + fault->error_len;
  }
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// `pos` must be below `s.size()`. E2 82 AC gives 2, then 0x82, then 0x20AC, and moves `pos` by 3.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
  auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) {
    ++pos;
    return b;
  }
  int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  char32_t cp = b & (len == 4 ? 0x07 : len == 3 ? 0x0F : 0x1F);
  for (int k = 1; k < len && pos + k < s.size(); ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
  pos += len;
  return cp;
}

}  // namespace vesk::base
