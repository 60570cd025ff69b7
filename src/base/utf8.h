// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF): the checks the file readers
// report with, the lossy form that shows any byte string as text, and code points in and out.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::base {

// The first invalid UTF-8 sequence: `valid_up_to` valid bytes before it, `error_len` (1 to 3) bytes in it,
// or 0 when the input ends inside a sequence.
struct Utf8Fault {
  std::size_t valid_up_to = 0;
  std::size_t error_len = 0;
};
std::optional<Utf8Fault> utf8_fault(std::string_view bytes);
bool is_utf8(std::string_view bytes);
// "invalid utf-8 sequence of N bytes from index I" or "incomplete utf-8 byte sequence from index I".
std::string describe(const Utf8Fault& fault);
// Each invalid sequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

void append_utf8(std::string& out, char32_t cp);
// The next code point of valid UTF-8 at `pos`, advancing it.
char32_t next_code_point(std::string_view text, std::size_t& pos);

}  // namespace vesk::base
