// Character sets as the WHATWG Encoding Standard names them: label lookup, decoding with replacement or
// failing at the first malformed sequence, and byte-order-mark sniffing. ICU supplies the legacy converters behind our own label table; GB18030 and GBK run the
// standard's own decoder over ICU's tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::base {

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

}  // namespace vesk::base
