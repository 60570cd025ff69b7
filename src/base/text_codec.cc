/*
 * Finds encodings by label and decodes bytes to UTF-8. A label is trimmed, folded and looked up to
 * give an Encoding, whose id then makes decode() choose a decoder written here or an ICU
 * converter. With `fatal` set, a malformed sequence ends the decoding with nullopt; otherwise
 * U+FFFD takes its place. The single-byte and gb18030 tables are filled mostly from ICU on first
 * use, then shared and only read. decode_sniffing_bom() sits on top and lets a byte order mark
 * override the caller's choice.
 */
#include "base/text_codec.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "base/utf8.h"

namespace vesk::base {

namespace {

using E = EncodingId;

// The order is part of the contract: encoding_of() uses the id as an index, so each entry must
// stand at the position of its enum value. An entry added or moved here needs the same change in
// EncodingId.
constexpr std::array kEncodings = {
    Encoding{E::Utf8, "UTF-8"},
    Encoding{E::Ibm866, "IBM866"},
    Encoding{E::Iso8859_2, "ISO-8859-2"},
    Encoding{E::Iso8859_3, "ISO-8859-3"},
    Encoding{E::Iso8859_4, "ISO-8859-4"},
    Encoding{E::Iso8859_5, "ISO-8859-5"},
    Encoding{E::Iso8859_6, "ISO-8859-6"},
    Encoding{E::Iso8859_7, "ISO-8859-7"},
    Encoding{E::Iso8859_8, "ISO-8859-8"},
    Encoding{E::Iso8859_8I, "ISO-8859-8-I"},
    Encoding{E::Iso8859_10, "ISO-8859-10"},
    Encoding{E::Iso8859_13, "ISO-8859-13"},
    Encoding{E::Iso8859_14, "ISO-8859-14"},
    Encoding{E::Iso8859_15, "ISO-8859-15"},
    Encoding{E::Iso8859_16, "ISO-8859-16"},
    Encoding{E::Koi8R, "KOI8-R"},
    Encoding{E::Koi8U, "KOI8-U"},
    Encoding{E::Macintosh, "macintosh"},
    Encoding{E::Windows874, "windows-874"},
    Encoding{E::Windows1250, "windows-1250"},
    Encoding{E::Windows1251, "windows-1251"},
    Encoding{E::Windows1252, "windows-1252"},
    Encoding{E::Windows1253, "windows-1253"},
    Encoding{E::Windows1254, "windows-1254"},
    Encoding{E::Windows1255, "windows-1255"},
    Encoding{E::Windows1256, "windows-1256"},
    Encoding{E::Windows1257, "windows-1257"},
    Encoding{E::Windows1258, "windows-1258"},
    Encoding{E::XMacCyrillic, "x-mac-cyrillic"},
    Encoding{E::Gbk, "GBK"},
    Encoding{E::Gb18030, "gb18030"},
    Encoding{E::Big5, "Big5"},
    Encoding{E::EucJp, "EUC-JP"},
    Encoding{E::Iso2022Jp, "ISO-2022-JP"},
    Encoding{E::ShiftJis, "Shift_JIS"},
    Encoding{E::EucKr, "EUC-KR"},
    Encoding{E::Replacement, "replacement"},
    Encoding{E::Utf16Be, "UTF-16BE"},
    Encoding{E::Utf16Le, "UTF-16LE"},
    Encoding{E::XUserDefined, "x-user-defined"},
};

// One spelling of an encoding's name; several spellings may share an id. The text must be in lower
// case, because encoding_for_label() folds the caller's label and compares it with this one as it
// stands.
struct Label {
  std::string_view label;
  EncodingId id;
};

// The standard's label table, sorted by label for binary search.
constexpr auto kLabels = [] {
  std::array labels = {
      Label{"866", E::Ibm866},
      Label{"ansi_x3.4-1968", E::Windows1252},
      Label{"arabic", E::Iso8859_6},
      Label{"ascii", E::Windows1252},
      Label{"asmo-708", E::Iso8859_6},
      Label{"big5", E::Big5},
      Label{"big5-hkscs", E::Big5},
      Label{"chinese", E::Gbk},
      Label{"cn-big5", E::Big5},
      Label{"cp1250", E::Windows1250},
      Label{"cp1251", E::Windows1251},
      Label{"cp1252", E::Windows1252},
      Label{"cp1253", E::Windows1253},
      Label{"cp1254", E::Windows1254},
      Label{"cp1255", E::Windows1255},
      Label{"cp1256", E::Windows1256},
      Label{"cp1257", E::Windows1257},
      Label{"cp1258", E::Windows1258},
      Label{"cp819", E::Windows1252},
      Label{"cp866", E::Ibm866},
      Label{"csbig5", E::Big5},
      Label{"cseuckr", E::EucKr},
      Label{"cseucpkdfmtjapanese", E::EucJp},
      Label{"csgb2312", E::Gbk},
      Label{"csibm866", E::Ibm866},
      Label{"csiso2022jp", E::Iso2022Jp},
      Label{"csiso2022kr", E::Replacement},
      Label{"csiso58gb231280", E::Gbk},
      Label{"csiso88596e", E::Iso8859_6},
      Label{"csiso88596i", E::Iso8859_6},
      Label{"csiso88598e", E::Iso8859_8},
      Label{"csiso88598i", E::Iso8859_8I},
      Label{"csisolatin1", E::Windows1252},
      Label{"csisolatin2", E::Iso8859_2},
      Label{"csisolatin3", E::Iso8859_3},
      Label{"csisolatin4", E::Iso8859_4},
      Label{"csisolatin5", E::Windows1254},
      Label{"csisolatin6", E::Iso8859_10},
      Label{"csisolatin9", E::Iso8859_15},
      Label{"csisolatinarabic", E::Iso8859_6},
      Label{"csisolatincyrillic", E::Iso8859_5},
      Label{"csisolatingreek", E::Iso8859_7},
      Label{"csisolatinhebrew", E::Iso8859_8},
      Label{"cskoi8r", E::Koi8R},
      Label{"csksc56011987", E::EucKr},
      Label{"csmacintosh", E::Macintosh},
      Label{"csshiftjis", E::ShiftJis},
      Label{"csunicode", E::Utf16Le},
      Label{"cyrillic", E::Iso8859_5},
      Label{"dos-874", E::Windows874},
      Label{"ecma-114", E::Iso8859_6},
      Label{"ecma-118", E::Iso8859_7},
      Label{"elot_928", E::Iso8859_7},
      Label{"euc-jp", E::EucJp},
      Label{"euc-kr", E::EucKr},
      Label{"gb18030", E::Gb18030},
      Label{"gb2312", E::Gbk},
      Label{"gb_2312", E::Gbk},
      Label{"gb_2312-80", E::Gbk},
      Label{"gbk", E::Gbk},
      Label{"greek", E::Iso8859_7},
      Label{"greek8", E::Iso8859_7},
      Label{"hebrew", E::Iso8859_8},
      Label{"hz-gb-2312", E::Replacement},
      Label{"ibm819", E::Windows1252},
      Label{"ibm866", E::Ibm866},
      Label{"iso-10646-ucs-2", E::Utf16Le},
      Label{"iso-2022-cn", E::Replacement},
      Label{"iso-2022-cn-ext", E::Replacement},
      Label{"iso-2022-jp", E::Iso2022Jp},
      Label{"iso-2022-kr", E::Replacement},
      Label{"iso-8859-1", E::Windows1252},
      Label{"iso-8859-10", E::Iso8859_10},
      Label{"iso-8859-11", E::Windows874},
      Label{"iso-8859-13", E::Iso8859_13},
      Label{"iso-8859-14", E::Iso8859_14},
      Label{"iso-8859-15", E::Iso8859_15},
      Label{"iso-8859-16", E::Iso8859_16},
      Label{"iso-8859-2", E::Iso8859_2},
      Label{"iso-8859-3", E::Iso8859_3},
      Label{"iso-8859-4", E::Iso8859_4},
      Label{"iso-8859-5", E::Iso8859_5},
      Label{"iso-8859-6", E::Iso8859_6},
      Label{"iso-8859-6-e", E::Iso8859_6},
      Label{"iso-8859-6-i", E::Iso8859_6},
      Label{"iso-8859-7", E::Iso8859_7},
      Label{"iso-8859-8", E::Iso8859_8},
      Label{"iso-8859-8-e", E::Iso8859_8},
      Label{"iso-8859-8-i", E::Iso8859_8I},
      Label{"iso-8859-9", E::Windows1254},
      Label{"iso-ir-100", E::Windows1252},
      Label{"iso-ir-101", E::Iso8859_2},
      Label{"iso-ir-109", E::Iso8859_3},
      Label{"iso-ir-110", E::Iso8859_4},
      Label{"iso-ir-126", E::Iso8859_7},
      Label{"iso-ir-127", E::Iso8859_6},
      Label{"iso-ir-138", E::Iso8859_8},
      Label{"iso-ir-144", E::Iso8859_5},
      Label{"iso-ir-148", E::Windows1254},
      Label{"iso-ir-149", E::EucKr},
      Label{"iso-ir-157", E::Iso8859_10},
      Label{"iso-ir-58", E::Gbk},
      Label{"iso8859-1", E::Windows1252},
      Label{"iso8859-10", E::Iso8859_10},
      Label{"iso8859-11", E::Windows874},
      Label{"iso8859-13", E::Iso8859_13},
      Label{"iso8859-14", E::Iso8859_14},
      Label{"iso8859-15", E::Iso8859_15},
      Label{"iso8859-2", E::Iso8859_2},
      Label{"iso8859-3", E::Iso8859_3},
      Label{"iso8859-4", E::Iso8859_4},
      Label{"iso8859-5", E::Iso8859_5},
      Label{"iso8859-6", E::Iso8859_6},
      Label{"iso8859-7", E::Iso8859_7},
      Label{"iso8859-8", E::Iso8859_8},
      Label{"iso8859-9", E::Windows1254},
      Label{"iso88591", E::Windows1252},
      Label{"iso885910", E::Iso8859_10},
      Label{"iso885911", E::Windows874},
      Label{"iso885913", E::Iso8859_13},
      Label{"iso885914", E::Iso8859_14},
      Label{"iso885915", E::Iso8859_15},
      Label{"iso88592", E::Iso8859_2},
      Label{"iso88593", E::Iso8859_3},
      Label{"iso88594", E::Iso8859_4},
      Label{"iso88595", E::Iso8859_5},
      Label{"iso88596", E::Iso8859_6},
      Label{"iso88597", E::Iso8859_7},
      Label{"iso88598", E::Iso8859_8},
      Label{"iso88599", E::Windows1254},
      Label{"iso_8859-1", E::Windows1252},
      Label{"iso_8859-15", E::Iso8859_15},
      Label{"iso_8859-1:1987", E::Windows1252},
      Label{"iso_8859-2", E::Iso8859_2},
      Label{"iso_8859-2:1987", E::Iso8859_2},
      Label{"iso_8859-3", E::Iso8859_3},
      Label{"iso_8859-3:1988", E::Iso8859_3},
      Label{"iso_8859-4", E::Iso8859_4},
      Label{"iso_8859-4:1988", E::Iso8859_4},
      Label{"iso_8859-5", E::Iso8859_5},
      Label{"iso_8859-5:1988", E::Iso8859_5},
      Label{"iso_8859-6", E::Iso8859_6},
      Label{"iso_8859-6:1987", E::Iso8859_6},
      Label{"iso_8859-7", E::Iso8859_7},
      Label{"iso_8859-7:1987", E::Iso8859_7},
      Label{"iso_8859-8", E::Iso8859_8},
      Label{"iso_8859-8:1988", E::Iso8859_8},
      Label{"iso_8859-9", E::Windows1254},
      Label{"iso_8859-9:1989", E::Windows1254},
      Label{"koi", E::Koi8R},
      Label{"koi8", E::Koi8R},
      Label{"koi8-r", E::Koi8R},
      Label{"koi8-ru", E::Koi8U},
      Label{"koi8-u", E::Koi8U},
      Label{"koi8_r", E::Koi8R},
      Label{"korean", E::EucKr},
      Label{"ks_c_5601-1987", E::EucKr},
      Label{"ks_c_5601-1989", E::EucKr},
      Label{"ksc5601", E::EucKr},
      Label{"ksc_5601", E::EucKr},
      Label{"l1", E::Windows1252},
      Label{"l2", E::Iso8859_2},
      Label{"l3", E::Iso8859_3},
      Label{"l4", E::Iso8859_4},
      Label{"l5", E::Windows1254},
      Label{"l6", E::Iso8859_10},
      Label{"l9", E::Iso8859_15},
      Label{"latin1", E::Windows1252},
      Label{"latin2", E::Iso8859_2},
      Label{"latin3", E::Iso8859_3},
      Label{"latin4", E::Iso8859_4},
      Label{"latin5", E::Windows1254},
      Label{"latin6", E::Iso8859_10},
      Label{"logical", E::Iso8859_8I},
      Label{"mac", E::Macintosh},
      Label{"macintosh", E::Macintosh},
      Label{"ms932", E::ShiftJis},
      Label{"ms_kanji", E::ShiftJis},
      Label{"replacement", E::Replacement},
      Label{"shift-jis", E::ShiftJis},
      Label{"shift_jis", E::ShiftJis},
      Label{"sjis", E::ShiftJis},
      Label{"sun_eu_greek", E::Iso8859_7},
      Label{"tis-620", E::Windows874},
      Label{"ucs-2", E::Utf16Le},
      Label{"unicode", E::Utf16Le},
      Label{"unicode-1-1-utf-8", E::Utf8},
      Label{"unicode11utf8", E::Utf8},
      Label{"unicode20utf8", E::Utf8},
      Label{"unicodefeff", E::Utf16Le},
      Label{"unicodefffe", E::Utf16Be},
      Label{"us-ascii", E::Windows1252},
      Label{"utf-16", E::Utf16Le},
      Label{"utf-16be", E::Utf16Be},
      Label{"utf-16le", E::Utf16Le},
      Label{"utf-8", E::Utf8},
      Label{"utf8", E::Utf8},
      Label{"visual", E::Iso8859_8},
      Label{"windows-1250", E::Windows1250},
      Label{"windows-1251", E::Windows1251},
      Label{"windows-1252", E::Windows1252},
      Label{"windows-1253", E::Windows1253},
      Label{"windows-1254", E::Windows1254},
      Label{"windows-1255", E::Windows1255},
      Label{"windows-1256", E::Windows1256},
      Label{"windows-1257", E::Windows1257},
      Label{"windows-1258", E::Windows1258},
      Label{"windows-31j", E::ShiftJis},
      Label{"windows-874", E::Windows874},
      Label{"windows-949", E::EucKr},
      Label{"x-cp1250", E::Windows1250},
      Label{"x-cp1251", E::Windows1251},
      Label{"x-cp1252", E::Windows1252},
      Label{"x-cp1253", E::Windows1253},
      Label{"x-cp1254", E::Windows1254},
      Label{"x-cp1255", E::Windows1255},
      Label{"x-cp1256", E::Windows1256},
      Label{"x-cp1257", E::Windows1257},
      Label{"x-cp1258", E::Windows1258},
      Label{"x-euc-jp", E::EucJp},
      Label{"x-gbk", E::Gbk},
      Label{"x-mac-cyrillic", E::XMacCyrillic},
      Label{"x-mac-roman", E::Macintosh},
      Label{"x-mac-ukrainian", E::XMacCyrillic},
      Label{"x-sjis", E::ShiftJis},
      Label{"x-unicode20utf8", E::Utf8},
      Label{"x-user-defined", E::XUserDefined},
      Label{"x-x-big5", E::Big5},
  };
  // Runs at compile time and uses the same byte order as the lookup, so a new label may be put
  // anywhere in the list above.
  std::sort(labels.begin(), labels.end(), [](const Label& a, const Label& b) { return a.label < b.label; });
  return labels;
}();

// Leaves out the vertical tab, which std::isspace would accept, and doesn't depend on the locale.
bool is_ascii_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// ---------------------------------------------------------------------------------------------------------
// UTF-16

constexpr char32_t kReplacement = 0xFFFD;

// Reads 16-bit units, joins surrogate pairs and treats a surrogate without its partner as a fault.
// Nothing is done about a byte order mark: it would come out as U+FEFF.
std::optional<std::string> decode_utf16(std::string_view bytes, bool big_endian, bool fatal) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t units = bytes.size() / 2;
  std::string out;
  // A two-byte unit gives at most three bytes of UTF-8 and a four-byte pair gives four, so one and
  // a half times the input is enough for the whole units.
  out.reserve(bytes.size() + bytes.size() / 2);
  auto unit = [&](std::size_t k) -> char16_t {
    // Putting the unit together by shifts makes the result independent of the machine's byte order
    // and of the alignment of the input.
    return big_endian ? static_cast<char16_t>((p[2 * k] << 8) | p[2 * k + 1])
                      : static_cast<char16_t>(p[2 * k] | (p[2 * k + 1] << 8));
  };
  bool odd = bytes.size() % 2 != 0;
  for (std::size_t k = 0; k < units; ++k) {
    char16_t u = unit(k);
    if (U16_IS_LEAD(u)) {
      // The bound comes first so that the look-ahead stays within whole units. D83D DE00 joins to
      // U+1F600, and the extra step of k then keeps the trail from being read again as a lone one.
      if (k + 1 < units && U16_IS_TRAIL(unit(k + 1))) {
        append_utf8(out, U16_GET_SUPPLEMENTARY(u, unit(k + 1)));
        ++k;
        continue;
      }
      if (fatal) return std::nullopt;
      // Only the lead is used up. The next unit gets its own turn, so D83D 0041 gives U+FFFD and
      // then "A".
      append_utf8(out, kReplacement);
      // A lead surrogate waiting at the end and a stray last byte are one error together.
      if (k + 1 == units) odd = false;
    } else if (U16_IS_TRAIL(u)) {
      if (fatal) return std::nullopt;
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, u);
    }
  }
  // One byte left over after the whole units is a fault of its own: 41 00 42 in little-endian
  // order gives "A" and U+FFFD.
  if (odd) {
    if (fatal) return std::nullopt;
    append_utf8(out, kReplacement);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------------
// ICU converters

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Gives null if ICU can't open the name, so callers have to test the result. ICU's warnings don't
// count as failures, and a converter opened with one is kept.
Converter open_converter(const char* name) {
  UErrorCode err = U_ZERO_ERROR;
  Converter c(ucnv_open(name, &err));
  if (U_FAILURE(err)) return nullptr;
  return c;
}

// ICU substitutes U+001A for some single bytes; the standard always emits U+FFFD.
void substitute_fffd(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                     UConverterCallbackReason reason, UErrorCode* err) {
  // The later reasons are notices that the converter is being reset, closed or cloned. They are no
  // faults and must not put a character into the text.
  if (reason > UCNV_IRREGULAR) return;
  // The callback is entered with the error already set. Clearing it tells the converter to go on;
  // left as it was, it would stop the conversion at this fault.
  static const UChar kSub[1] = {0xFFFD};
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, kSub, 1, 0, err);
}

// Converts by way of UTF-16 in pieces of at most 16384 units. `src`, the converter's own state and
// `pending_lead` carry over from one piece to the next.
std::optional<std::string> decode_with_icu(const char* name, std::string_view bytes, bool fatal) {
  Converter cnv = open_converter(name);
  // Without a converter the lenient decoding still answers with a string, an empty one, because
  // decode_sniffing_bom() dereferences its result without a test.
  if (!cnv) return fatal ? std::nullopt : std::optional<std::string>(std::string());
  UErrorCode err = U_ZERO_ERROR;
  if (fatal) {
    // The converter stops at the first fault with a failure code, which the loop below turns into
    // nullopt.
    ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  } else {
    ucnv_setToUCallBack(cnv.get(), substitute_fffd, nullptr, nullptr, nullptr, &err);
  }
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  const char* src = bytes.data();
  const char* src_end = src + bytes.size();
  std::vector<UChar> buf(16384);
  // A full buffer can end between the two halves of a surrogate pair. The lead waits here, outside
  // the loop, for the first unit of the next piece.
  UChar pending_lead = 0;
  for (;;) {
    UChar* dst = buf.data();
    // Needed in each round: ICU calls do nothing when they are entered with a failure code, and
    // the overflow of the round before is one.
    err = U_ZERO_ERROR;
    // The flush flag is true from the start because the whole input is at hand, and it makes ICU
    // report a sequence cut off at the end. The call moves `src` forward, so the next round goes
    // on where this one stopped.
    ucnv_toUnicode(cnv.get(), &dst, buf.data() + buf.size(), &src, src_end, nullptr, true, &err);
    // Overflow only says that the buffer is full and more is to come; other failures end the
    // decoding.
    if (U_FAILURE(err) && err != U_BUFFER_OVERFLOW_ERROR) return std::nullopt;
    for (UChar* q = buf.data(); q < dst; ++q) {
      UChar u = *q;
      if (pending_lead) {
        if (U16_IS_TRAIL(u)) {
          append_utf8(out, U16_GET_SUPPLEMENTARY(pending_lead, u));
          pending_lead = 0;
          continue;
        }
        // The waiting lead had no partner. The current unit isn't used up by that and goes on to
        // the tests below, where it may itself be a new lead.
        append_utf8(out, kReplacement);
        pending_lead = 0;
      }
      if (U16_IS_LEAD(u)) {
        pending_lead = u;
      } else {
        append_utf8(out, U16_IS_TRAIL(u) ? kReplacement : u);
      }
    }
    // An overflow means that text is left, so only a round without one is the last.
    if (err != U_BUFFER_OVERFLOW_ERROR) break;
  }
  // A lead at the very end has no next unit to expose it, so it's settled after the loop.
  if (pending_lead) append_utf8(out, kReplacement);
  return out;
}

// Names the ICU converter for an encoding. Some names differ from the standard's on purpose,
// because the standard's encoding covers more than ICU's converter of the plain name.
const char* icu_name(EncodingId id) {
  switch (id) {
    case E::Ibm866:
      return "IBM866";
    case E::Iso8859_2:
      return "ISO-8859-2";
    case E::Iso8859_3:
      return "ISO-8859-3";
    case E::Iso8859_4:
      return "ISO-8859-4";
    case E::Iso8859_5:
      return "ISO-8859-5";
    case E::Iso8859_6:
      return "ISO-8859-6";
    case E::Iso8859_7:
      return "ISO-8859-7";
    // The two differ in the direction of the text, not in the byte table, so one converter serves
    // both.
    case E::Iso8859_8:
    case E::Iso8859_8I:
      return "ISO-8859-8";
    case E::Iso8859_10:
      return "ISO-8859-10";
    case E::Iso8859_13:
      return "ISO-8859-13";
    case E::Iso8859_14:
      return "ISO-8859-14";
    case E::Iso8859_15:
      return "ISO-8859-15";
    case E::Koi8R:
      return "KOI8-R";
    case E::Koi8U:
      return "KOI8-U";
    case E::Macintosh:
      return "macintosh";
    case E::Windows874:
      return "windows-874";
    case E::Windows1250:
      return "windows-1250";
    case E::Windows1251:
      return "windows-1251";
    case E::Windows1252:
      return "windows-1252";
    case E::Windows1253:
      return "windows-1253";
    case E::Windows1254:
      return "windows-1254";
    case E::Windows1255:
      return "windows-1255";
    case E::Windows1256:
      return "windows-1256";
    case E::Windows1257:
      return "windows-1257";
    case E::Windows1258:
      return "windows-1258";
    case E::XMacCyrillic:
      return "x-mac-cyrillic";
    // The standard's Big5 takes in the Hong Kong extensions.
    case E::Big5:
      return "Big5-HKSCS";
    case E::EucJp:
      return "EUC-JP";
    case E::Iso2022Jp:
      return "ISO-2022-JP";
    // The standard's Shift_JIS includes the extra characters of the Windows code page.
    case E::ShiftJis:
      return "windows-31j";
    // The standard's EUC-KR is the larger Windows code page, with Hangul syllables beyond the
    // plain EUC form.
    case E::EucKr:
      return "windows-949";
    // These ids are decoded without ICU or, like gb18030 and GBK, by a decoder of their own. The
    // null mustn't reach open_converter(), because ICU takes a null name as a request for its
    // default converter.
    default:
      return nullptr;
  }
}

// Relies on the enum keeping these encodings in one unbroken run. A new single-byte encoding has
// to go inside it, or decode() would pass it to the ICU path instead of the tables.
bool is_single_byte(EncodingId id) { return id >= E::Ibm866 && id <= E::XMacCyrillic; }

// ---------------------------------------------------------------------------------------------------------
// Single-byte encodings: the upper half as a table (0 = no code point), taken from ICU where ICU agrees with
// the standard's index and corrected where it does not.

struct HighHalf {
  // Indexed by the byte minus 0x80, so byte 0xA4 is entry 36. Zero can stand for a hole because no
  // upper byte here maps to U+0000.
  std::array<char32_t, 128> cp{};
};

// ISO-8859-16 is missing from the system's ICU data; 0x80-0x9F are the C1 controls.
constexpr std::array<char16_t, 96> kIso8859_16Upper = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

// Asks ICU for one byte at a time, so a byte without a mapping leaves only its own cell empty. If
// the converter can't be opened, the cells stay 0 except for the corrections at the end.
HighHalf build_high_half(EncodingId id) {
  HighHalf t;
  if (id == E::Iso8859_16) {
    for (int b = 0x80; b < 0xA0; ++b) t.cp[b - 0x80] = static_cast<char32_t>(b);
    // Byte 0xA4 reads entry 4 of the upper table, 0x20AC, the euro sign.
    for (int b = 0xA0; b <= 0xFF; ++b) t.cp[b - 0x80] = kIso8859_16Upper[b - 0xA0];
    return t;
  }
  Converter cnv = open_converter(icu_name(id));
  if (cnv) {
    UErrorCode err = U_ZERO_ERROR;
    // ICU's usual callback would put in a substitute character, and the hole would look like a
    // real mapping.
    ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    for (int b = 0x80; b <= 0xFF; ++b) {
      char byte = static_cast<char>(b);
      const char* src = &byte;
      // Both the code and the converter start afresh for each byte; otherwise one failure would
      // make the bytes after it fail as well.
      err = U_ZERO_ERROR;
      ucnv_reset(cnv.get());
      UChar32 cp = ucnv_getNextUChar(cnv.get(), &src, src + 1, &err);
      t.cp[b - 0x80] = U_SUCCESS(err) ? static_cast<char32_t>(cp) : 0;
    }
  }
  // Has to come after the loop, since these values replace what ICU gave.
  switch (id) {
    case E::Koi8U:  // the standard's KOI8-U carries the Belarusian letters of KOI8-RU
      t.cp[0xAE - 0x80] = 0x045E;
      t.cp[0xBE - 0x80] = 0x040E;
      break;
    case E::Windows874:  // ICU fills the undefined cells with private-use characters
      for (int b : {0xDB, 0xDC, 0xDD, 0xDE, 0xFC, 0xFD, 0xFE, 0xFF}) t.cp[b - 0x80] = 0;
      break;
    // The standard has U+05BA, the Hebrew point holam haser for vav, at this byte.
    case E::Windows1255:
      t.cp[0xCA - 0x80] = 0x05BA;
      break;
    default:
      break;
  }
  return t;
}

// Builds a table when its encoding is first asked for. call_once lets one thread build while
// others wait, and the reference stays good because the tables are static.
const HighHalf& high_half(EncodingId id) {
  // Slots run from id 0 to XMacCyrillic, and nothing checks the index. decode() calls
  // is_single_byte() first, which keeps larger ids out.
  constexpr std::size_t kCount = static_cast<std::size_t>(E::XMacCyrillic) + 1;
  static std::array<std::once_flag, kCount> once;
  static std::array<HighHalf, kCount> tables;
  auto k = static_cast<std::size_t>(id);
  std::call_once(once[k], [&] { tables[k] = build_high_half(id); });
  return tables[k];
}

std::optional<std::string> decode_single_byte(EncodingId id, std::string_view bytes, bool fatal) {
  const HighHalf& t = high_half(id);
  std::string out;
  // A first guess, not a limit: a code point from U+0800 up, such as the euro sign, takes three
  // bytes, and the string then grows.
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      continue;
    }
    char32_t cp = t.cp[b - 0x80];
    // An empty cell is the only fault possible here, since each byte stands alone and no sequence
    // can be cut off.
    if (cp == 0) {
      if (fatal) return std::nullopt;
      cp = kReplacement;
    }
    append_utf8(out, cp);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------------
// gb18030 (and GBK): the standard's decoder over the two-byte index and the four-byte ranges.

struct Gb18030Tables {
  std::vector<char16_t> two_byte;   // pointer (lead - 0x81) * 190 + trail offset -> code point, 0 = none
  std::vector<char16_t> four_byte;  // BMP pointers 0 to 39419 -> code point
};

// GB18030-2022 moved these two-byte codes from private-use characters to standard ones; the Encoding
// Standard follows it (and keeps the four-byte codes as they were).
constexpr std::pair<std::uint16_t, char16_t> kGb2022[] = {
    {0xA3A0, 0x3000}, {0xA6D9, 0xFE10}, {0xA6DA, 0xFE12}, {0xA6DB, 0xFE11}, {0xA6DC, 0xFE13},
    {0xA6DD, 0xFE14}, {0xA6DE, 0xFE15}, {0xA6DF, 0xFE16}, {0xA6EC, 0xFE17}, {0xA6ED, 0xFE18},
    {0xA6F3, 0xFE19}, {0xFE59, 0x9FB4}, {0xFE61, 0x9FB5}, {0xFE66, 0x9FB6}, {0xFE67, 0x9FB7},
    {0xFE6D, 0x9FB8}, {0xFE7E, 0x9FB9}, {0xFE90, 0x9FBA}, {0xFEA0, 0x9FBB},
};

// 126 lead bytes, 0x81 to 0xFE, by 190 trail bytes, 0x40 to 0xFE without 0x7F: 23940 pointers.
constexpr std::size_t kGbTwoBytePointers = 126 * 190;
// Counts the four-byte codes from 81 30 81 30 to 84 31 A4 39.
constexpr std::uint32_t kGbBmpPointers = 39420;

// Fills both tables by asking ICU for each code in turn, then lays the kGb2022 values over the
// two-byte table.
Gb18030Tables build_gb18030() {
  Gb18030Tables t;
  t.two_byte.assign(kGbTwoBytePointers, 0);
  t.four_byte.assign(kGbBmpPointers, 0);
  Converter cnv = open_converter("gb18030");
  // The tables are already at full size, so lookups stay within them. Two-byte codes then decode
  // as faults, while ASCII and the codes beyond the BMP, which need no table, still work.
  if (!cnv) return t;
  UErrorCode err = U_ZERO_ERROR;
  ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  auto one = [&](const unsigned char* seq, int len) -> char16_t {
    const char* src = reinterpret_cast<const char*>(seq);
    err = U_ZERO_ERROR;
    ucnv_reset(cnv.get());
    UChar32 cp = ucnv_getNextUChar(cnv.get(), &src, src + len, &err);
    // The cells hold 16 bits, so a code that ICU can't map, or maps beyond the BMP, is stored as 0
    // and not cut short.
    return U_SUCCESS(err) && cp >= 0 && cp <= 0xFFFF ? static_cast<char16_t>(cp) : 0;
  };
  for (std::size_t p = 0; p < kGbTwoBytePointers; ++p) {
    // The trail byte jumps over 0x7F: offset 0x3E gives 0x7E and offset 0x3F gives 0x80.
    unsigned off = static_cast<unsigned>(p % 190);
    unsigned char seq[2] = {static_cast<unsigned char>(0x81 + p / 190),
                            static_cast<unsigned char>(off < 0x3F ? off + 0x40 : off + 0x41)};
    t.two_byte[p] = one(seq, 2);
  }
  // Runs after the ICU pass so that these values win. For 0xA3A0 the lead is 34 places after 0x81
  // and the trail offset is 0xA0 - 0x41 = 95, so the cell is 34 * 190 + 95 = 6555.
  for (const auto& [code, cp] : kGb2022) {
    unsigned lead = code >> 8, trail = code & 0xFF;
    t.two_byte[(lead - 0x81) * 190 + (trail < 0x7F ? trail - 0x40 : trail - 0x41)] = cp;
  }
  // Splits the pointer into digits with the weights 12600, 1260, 10 and 1. Pointer 7457 gives 0,
  // 5, 115 and 7, which is 81 35 F4 37. decode_gb18030() does the reverse, so the two formulas
  // must change together.
  for (std::uint32_t p = 0; p < kGbBmpPointers; ++p) {
    unsigned char seq[4] = {
        static_cast<unsigned char>(0x81 + p / 12600), static_cast<unsigned char>(0x30 + p / 1260 % 10),
        static_cast<unsigned char>(0x81 + p / 10 % 126), static_cast<unsigned char>(0x30 + p % 10)};
    t.four_byte[p] = one(seq, 4);
  }
  return t;
}

// The first gb18030 or GBK decoding pays for 63360 ICU lookups and later ones share the result.
// The language makes other threads wait while a local static is being built.
const Gb18030Tables& gb18030_tables() {
  static const Gb18030Tables tables = build_gb18030();
  return tables;
}

// The index gb18030 ranges code point for a four-byte pointer, or 0 for none.
char32_t gb18030_ranges(const Gb18030Tables& t, std::uint32_t pointer) {
  // Pointer 7457 has a fixed answer whatever the table holds.
  if (pointer < kGbBmpPointers) return pointer == 7457 ? 0xE7C7 : t.four_byte[pointer];
  // Here the mapping is a plain offset: 189000 (90 30 81 30) is U+10000 and 1237575 is U+10FFFF.
  // Pointers between the BMP part and this range have no code point.
  if (pointer >= 189000 && pointer <= 1237575) return 0x10000 + (pointer - 189000);
  return 0;
}

// A state machine that takes one byte per round. The bytes of an unfinished sequence wait in
// `first`, `second` and `third`, and the furthest one that is set decides how the next byte is
// read.
std::optional<std::string> decode_gb18030(std::string_view bytes, bool fatal) {
  const Gb18030Tables& t = gb18030_tables();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out;
  out.reserve(n * 3 / 2);
  // Zero means "not seen yet", which works because bytes kept here are at least 0x30.
  unsigned first = 0, second = 0, third = 0;
  // Bytes the decoder hands back to the stream ahead of the rest.
  unsigned char pushed[6];
  // Entries from `ipushed` up to `npushed` are still to be read, and they come before the input at
  // `i`.
  int npushed = 0, ipushed = 0;
  std::size_t i = 0;
  // Answers whether decoding may go on. On false the caller has to return nullopt at once; on true
  // U+FFFD has been written already.
  auto error = [&]() -> bool {
    if (fatal) return false;
    append_utf8(out, kReplacement);
    return true;
  };
  for (;;) {
    unsigned b;
    if (ipushed < npushed) {
      b = pushed[ipushed++];
    } else if (i < n) {
      npushed = ipushed = 0;
      b = p[i++];
    } else {
      // Input that ends inside a sequence counts as one fault however many bytes were waiting: a
      // final 81 30 gives a single U+FFFD.
      if (first || second || third) {
        if (!error()) return std::nullopt;
      }
      break;
    }
    auto push_back = [&](std::initializer_list<unsigned> bs) {
      // Pushed bytes go in front of any still pending from an earlier push.
      unsigned char rest[6];
      int nrest = 0;
      for (int k = ipushed; k < npushed; ++k) rest[nrest++] = pushed[k];
      npushed = 0;
      for (unsigned x : bs) pushed[npushed++] = static_cast<unsigned char>(x);
      for (int k = 0; k < nrest; ++k) pushed[npushed++] = rest[k];
      ipushed = 0;
    };
    if (third) {
      if (b < 0x30 || b > 0x39) {
        // Only the lead byte is given up and the rest is read again: 81 30 81 41 gives U+FFFD,
        // then "0", then 81 41 as a two-byte code. The push has to come before the variables are
        // cleared, as it reads them.
        push_back({second, third, b});
        first = second = third = 0;
        if (!error()) return std::nullopt;
        continue;
      }
      // Turns the four bytes back into a pointer: 84 31 A4 39 gives 3 * 12600 + 1 * 1260 + 35 * 10
      // + 9 = 39419.
      std::uint32_t pointer = ((first - 0x81) * 10 * 126 * 10) + ((second - 0x30) * 10 * 126) +
                              ((third - 0x81) * 10) + (b - 0x30);
      first = second = third = 0;
      char32_t cp = gb18030_ranges(t, pointer);
      // The form was right but no character belongs to it, so the four bytes are spent together on
      // one fault and none are read again.
      if (!cp) {
        if (!error()) return std::nullopt;
        continue;
      }
      append_utf8(out, cp);
      continue;
    }
    if (second) {
      if (b >= 0x81 && b <= 0xFE) {
        third = b;
        continue;
      }
      // The second byte was a digit and comes back as plain text: 81 30 41 gives U+FFFD, "0" and
      // "A".
      push_back({second, b});
      first = second = 0;
      if (!error()) return std::nullopt;
      continue;
    }
    if (first) {
      // A digit here can only start a four-byte code, because two-byte codes have trail bytes from
      // 0x40 up.
      if (b >= 0x30 && b <= 0x39) {
        second = b;
        continue;
      }
      unsigned lead = first;
      first = 0;
      char32_t cp = 0;
      if ((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE)) {
        // The trail bytes skip 0x7F, so those above it move down by one: 0x7E has offset 62 and
        // 0x80 has offset 63.
        unsigned offset = b < 0x7F ? 0x40 : 0x41;
        cp = t.two_byte[(lead - 0x81) * 190 + (b - offset)];
      }
      if (cp) {
        append_utf8(out, cp);
        continue;
      }
      // An ASCII byte after a bad lead is read again, so a stray lead can't swallow a line break
      // or a quote: 81 20 gives U+FFFD and a space. A byte from 0x80 up is spent together with the
      // lead.
      if (b < 0x80) push_back({b});
      if (!error()) return std::nullopt;
      continue;
    }
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else if (b == 0x80) {
      // A lone 0x80 is the euro sign, under the GBK labels and gb18030 alike, since both come
      // through here.
      append_utf8(out, 0x20AC);
    } else if (b <= 0xFE) {
      // Leads run from 0x81 to 0xFE, which leaves 0xFF as the one byte that is a fault by itself.
      first = b;
    } else if (!error()) {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

// -------------------------------------------------------------------------------------------------------------

const Encoding* encoding_for_label(std::string_view label) {
  while (!label.empty() && is_ascii_ws(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_ws(label.back())) label.remove_suffix(1);
  // The longest label in the table has 19 characters, so this turns long input away before it is
  // copied without losing a match.
  if (label.empty() || label.size() > 32) return nullptr;
  std::string lower(label);
  // Folds ASCII letters only, whatever the locale; other bytes stay as they are and simply find no
  // match.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  auto it = std::lower_bound(kLabels.begin(), kLabels.end(), lower,
                             [](const Label& l, const std::string& key) { return l.label < key; });
  // lower_bound gives the first label not below the key, which need not be equal: "utf-9" lands on
  // "utf8" and has to be refused here.
  if (it == kLabels.end() || it->label != lower) return nullptr;
  return &encoding_of(it->id);
}

// A plain array index without a check. The entries are static, so references and pointers to them
// stay good.
const Encoding& encoding_of(EncodingId id) { return kEncodings[static_cast<std::size_t>(id)]; }

// Sends the bytes to the decoder for the encoding's id. An id with no case of its own ends in the
// default branch, so a new encoding needs either a case here or a name in icu_name().
std::optional<std::string> decode(const Encoding& enc, std::string_view bytes, bool fatal) {
  switch (enc.id) {
    case E::Utf8:
      if (fatal) {
        // Valid input is already in the output form, so it's copied unchanged.
        if (!is_utf8(bytes)) return std::nullopt;
        return std::string(bytes);
      }
      return utf8_lossy(bytes);
    // A leading FF FE is kept as U+FEFF here; decode_sniffing_bom() is the one that takes the mark
    // off.
    case E::Utf16Le:
      return decode_utf16(bytes, false, fatal);
    case E::Utf16Be:
      return decode_utf16(bytes, true, fatal);
    case E::Gbk:
    case E::Gb18030:
      return decode_gb18030(bytes, fatal);
    // The input isn't looked at: whatever its length, it counts as one fault, and only empty input
    // has none.
    case E::Replacement:
      if (bytes.empty()) return std::string();
      if (fatal) return std::nullopt;
      return std::string("\xEF\xBF\xBD");
    case E::XUserDefined: {
      std::string out;
      out.reserve(bytes.size() * 3);
      // The upper half moves into the private-use range U+F780 to U+F7FF, so this encoding has no
      // faults and `fatal` plays no part. Each such character takes three bytes, which the reserve
      // above covers.
      for (unsigned char b : bytes) append_utf8(out, b < 0x80 ? b : 0xF780 + (b - 0x80));
      return out;
    }
    default:
      // Single-byte encodings use the corrected tables, not ICU directly, so that the fixes in
      // build_high_half() take effect. What is left for ICU is Big5, EUC-JP, ISO-2022-JP,
      // Shift_JIS and EUC-KR.
      if (is_single_byte(enc.id)) return decode_single_byte(enc.id, bytes, fatal);
      return decode_with_icu(icu_name(enc.id), bytes, fatal);
  }
}

// A byte order mark at the front outranks `fallback`, which counts only when none is found. The
// mark is cut off before decoding and so doesn't show up in the text.
std::string decode_sniffing_bom(const Encoding& fallback, std::string_view bytes) {
  const Encoding* enc = &fallback;
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    enc = &encoding_of(E::Utf8);
    bytes.remove_prefix(3);
  } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
    enc = &encoding_of(E::Utf16Le);
    bytes.remove_prefix(2);
  } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
    enc = &encoding_of(E::Utf16Be);
    bytes.remove_prefix(2);
  }
  // Decodes leniently, so malformed input shows up as U+FFFD in the text and not as a failure.
  return *decode(*enc, bytes, false);
}

}  // namespace vesk::base
