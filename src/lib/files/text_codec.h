// Character sets as the WHATWG Encoding Standard names them: label lookup, decoding with replacement or
// failing at the first malformed sequence, byte-order-mark sniffing, and the UTF-8 checks the file readers
// report with. ICU supplies the legacy converters behind our own label table; GB18030 and GBK run the
// standard's own decoder over ICU's tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::lib::files {

enum class EncodingId : std::uint8_t {
  Utf8,
  Ibm866,
  Iso8859_2,
  Iso8859_3,
  Iso8859_4,
  Iso8859_5,
  Iso8859_6,
  Iso8859_7,
  Iso8859_8,
  Iso8859_8I,
  Iso8859_10,
  Iso8859_13,
  Iso8859_14,
  Iso8859_15,
  Iso8859_16,
  Koi8R,
  Koi8U,
  Macintosh,
  Windows874,
  Windows1250,
  Windows1251,
  Windows1252,
  Windows1253,
  Windows1254,
  Windows1255,
  Windows1256,
  Windows1257,
  Windows1258,
  XMacCyrillic,
  Gbk,
  Gb18030,
  Big5,
  EucJp,
  Iso2022Jp,
  ShiftJis,
  EucKr,
  Replacement,
  Utf16Be,
  Utf16Le,
  XUserDefined,
};

struct Encoding {
  EncodingId id;
  std::string_view name;  // the standard's name, e.g. "windows-1252"
};

// The standard's "get an encoding": ASCII whitespace around the label ignored, ASCII case-insensitive.
// Labels of the replacement encoding are known labels.
const Encoding* encoding_for_label(std::string_view label);
const Encoding& encoding_of(EncodingId id);

// Decodes without looking at a byte-order mark. With `fatal` the first malformed sequence gives no value;
// otherwise each becomes U+FFFD as the standard's decoders emit them.
std::optional<std::string> decode(const Encoding& enc, std::string_view bytes, bool fatal);

// The standard's "decode": a UTF-8, UTF-16LE or UTF-16BE byte-order mark picks the encoding and is dropped;
// otherwise `fallback`. Malformed sequences become U+FFFD.
std::string decode_sniffing_bom(const Encoding& fallback, std::string_view bytes);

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

}  // namespace vesk::lib::files
