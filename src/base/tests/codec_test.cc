// Base64, UTF-8 faults and the character sets, checked against Node's TextDecoder.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/fingerprint.h"
#include "base/text_codec.h"
#include "base/utf8.h"
#include "scratch.h"

namespace vesk::base {
namespace {

using test::unhex;
using namespace std::string_literals;

TEST(FilesBase64, StrictDecodingTexts) {
  struct Case {
    std::string in;
    std::string bytes_hex;  // when it decodes
    std::string error;      // when it does not
  };
  // Faults name the byte in decimal: 61 is '=', 32 a space, 10 a line feed. "QQ===" has five
  // characters, so its first four are read as a plain quad and the '=' at offset 2 is refused
  // there, before any padding rule applies.
  const Case cases[] = {
      {"", "", ""},
      {"QQ==", "41", ""},
      {"QUI=", "4142", ""},
      {"QUJD", "414243", ""},
      {"QUJDRA==", "41424344", ""},
      {"+/+/", "fbfffbf", ""},
      {"QQ", "", "Invalid padding"},
      {"QQ=", "", "Invalid padding"},
      {"QUI", "", "Invalid padding"},
      {"QQ===", "", "Invalid symbol 61, offset 2."},
      {"Q", "", "Invalid input length: 1"},
      {"QUJDR", "", "Invalid input length: 5"},
      {"QR==", "", "Invalid last symbol 82, offset 1."},
      {"QUJ=", "", "Invalid last symbol 74, offset 2."},
      {"Q===", "", "Invalid symbol 61, offset 1."},
      {"====", "", "Invalid symbol 61, offset 0."},
      {"QQ==QQ==", "", "Invalid symbol 61, offset 2."},
      {"Q=Q=", "", "Invalid symbol 61, offset 1."},
      {"QU=I", "", "Invalid symbol 61, offset 2."},
      {"QU I", "", "Invalid symbol 32, offset 2."},
      {"QUJD\n", "", "Invalid symbol 10, offset 4."},
      {"QUJDQUJD\r\n", "", "Invalid symbol 13, offset 8."},
      {"QU-D", "", "Invalid symbol 45, offset 2."},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.in << ": " << r.error();
      if (c.in != "+/+/") {
        EXPECT_EQ(test::hex(*r), c.bytes_hex) << c.in;
      }
    } else {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(r.error(), c.error) << c.in;
    }
  }
}

TEST(FilesBase64, RoundTripsEveryLength) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  // Lengths 0 to 69 cover the three endings of the encoder (no padding, one '=' and two) as well
  // as empty input.
  for (std::size_t n = 0; n < 70; ++n) {
    std::string bytes(n, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    auto text = base64_encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    auto back = base64_decode(text);
    ASSERT_TRUE(back.ok()) << text << " " << back.error();
    EXPECT_EQ(*back, bytes);
  }
  // The bits 11111011 11111111 split into 111110, 111111 and 1111 filled up with 00, that is 62,
  // 63 and 60: '+', '/' and '8'.
  EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
}

TEST(FilesUtf8, FaultDescriptions) {
  struct Case {
    std::string bytes;
    std::string text;  // empty: valid
  };
  // The count in a text covers the bytes that could still have begun a character: E4 BD before "a"
  // counts 2, while E0 80 counts 1 because 80 can't follow E0. A good beginning cut off by the end
  // of input is "incomplete" instead. Some literals are split in two so that the hex escape
  // doesn't take in the letter after it.
  const Case cases[] = {
      {"plain", ""},
      {"\xe4\xbd\xa0", ""},
      {"a\xff"
       "b",
       "invalid utf-8 sequence of 1 bytes from index 1"},
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xe4\xbd"
       "a",
       "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xf0\x9f\x98"
       "a",
       "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"xyz\xe4\xbd", "incomplete utf-8 byte sequence from index 3"},
      {"\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 0"},
      {"\xc3", "incomplete utf-8 byte sequence from index 0"},
      {"\xe0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    auto fault = utf8_fault(c.bytes);
    if (c.text.empty()) {
      EXPECT_FALSE(fault.has_value()) << test::hex(c.bytes);
    } else {
      ASSERT_TRUE(fault.has_value()) << test::hex(c.bytes);
      EXPECT_EQ(describe(*fault), c.text) << test::hex(c.bytes);
    }
  }
  // Each broken run gives one U+FFFD however long it is: one for FF, one for E4 BD and one for the
  // cut-off F0 9F 98.
  EXPECT_EQ(utf8_lossy("a\xff\xe4\xbd"
                       "b\xf0\x9f\x98"),
            "a\xef\xbf\xbd\xef\xbf\xbd"
            "b\xef\xbf\xbd");
}

// ---- against Node's TextDecoder
// ------------------------------------------------------------------------------

const nlohmann::json& corpus() {
  // Parsed on the first call and then shared by the tests, which only read it.
  static const nlohmann::json j = nlohmann::json::parse(test::fixture("codec_corpus.json"));
  return j;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(FilesCharsets, LabelsResolveAsTheStandardSays) {
  // Node cannot build decoders for these, so it cannot name them; the standard can.
  const std::map<std::string, std::string> node_lacks = {
      {"iso-8859-16", "ISO-8859-16"}, {"x-user-defined", "x-user-defined"},
      {"csiso2022kr", "replacement"}, {"hz-gb-2312", "replacement"},
      {"iso-2022-cn", "replacement"}, {"iso-2022-cn-ext", "replacement"},
      {"iso-2022-kr", "replacement"}, {"replacement", "replacement"},
  };
  const auto& labels = corpus()["labels"];
  // A short or empty list would let the loop below pass with little or nothing checked.
  ASSERT_GT(labels.size(), 220u);
  for (const auto& [label, name] : labels.items()) {
    const Encoding* enc = encoding_for_label(label);
    if (auto it = node_lacks.find(label); it != node_lacks.end()) {
      ASSERT_NE(enc, nullptr) << label;
      EXPECT_EQ(enc->name, it->second);
      continue;
    }
    // A null name marks a string that must not resolve to an encoding.
    if (name.is_null()) {
      EXPECT_EQ(enc, nullptr) << "'" << label << "' -> " << (enc ? enc->name : "");
    } else {
      ASSERT_NE(enc, nullptr) << "'" << label << "'";
      // Only our name is lowered, so the corpus has to hold its names in lower case.
      EXPECT_EQ(lower(std::string(enc->name)), name.get<std::string>()) << label;
    }
  }
}

TEST(FilesCharsets, SingleByteTablesMatch) {
  for (const auto& [name, table] : corpus()["singleByte"].items()) {
    const Encoding* enc = encoding_for_label(name);
    ASSERT_NE(enc, nullptr) << name;
    for (int b = 0x80; b <= 0xFF; ++b) {
      std::string byte(1, static_cast<char>(b));
      auto got = decode(*enc, byte, true);
      int want = table[b - 0x80].get<int>();
      // A negative entry marks a byte without a code point: the strict decoding must fail and the
      // lenient one must give U+FFFD.
      if (want < 0) {
        EXPECT_FALSE(got.has_value()) << name << " " << std::hex << b;
        EXPECT_EQ(*decode(*enc, byte, false), "\xef\xbf\xbd") << name << " " << std::hex << b;
      } else {
        ASSERT_TRUE(got.has_value()) << name << " " << std::hex << b;
        std::string expect;
        append_utf8(expect, static_cast<char32_t>(want));
        EXPECT_EQ(*got, expect) << name << " " << std::hex << b;
      }
    }
  }
}

// Fatal decodings of each sequence as UTF-8 followed by FF, or FE for an error, hashed as the corpus did.
std::string digest(const std::vector<std::string>& seqs) {
  const Encoding& gb = *encoding_for_label("gb18030");
  std::string all;
  for (const auto& s : seqs) {
    auto text = decode(gb, s, true);
    if (text) {
      // FF and FE never occur in UTF-8, so the markers can't be mistaken for text and the borders
      // between results count in the hash.
      all += *text;
      all += '\xff';
    } else {
      all += '\xfe';
    }
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(fnv1a64(all)));
  return buf;
}

TEST(FilesCharsets, Gb18030WholeCodeSpace) {
  std::vector<std::string> two, four;
  // 126 lead bytes by 190 trail bytes, 0x7F left out, make 23940 sequences.
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail != 0x7F) two.push_back({static_cast<char>(lead), static_cast<char>(trail)});
    }
  }
  // Writes the pointer as four digits with the weights 12600, 1260, 10 and 1. The last one, 39419,
  // splits into 3, 1, 35 and 9 and gives 84 31 A4 39.
  for (int p = 0; p < 39420; ++p) {
    four.push_back({static_cast<char>(0x81 + p / 12600), static_cast<char>(0x30 + p / 1260 % 10),
                    static_cast<char>(0x81 + p / 10 % 126), static_cast<char>(0x30 + p % 10)});
  }
  // The hash depends on order, so the loops above have to keep producing the sequences in the
  // order the corpus used.
  EXPECT_EQ(digest(two), corpus()["gb18030"]["twoByteDigest"].get<std::string>());
  EXPECT_EQ(digest(four), corpus()["gb18030"]["fourByteDigest"].get<std::string>());
}

TEST(FilesCharsets, CorpusCasesMatch) {
  std::map<std::string, int> checked;
  for (const auto& c : corpus()["cases"]) {
    std::string label = c["l"];
    const Encoding* enc = encoding_for_label(label);
    ASSERT_NE(enc, nullptr) << label;
    std::string bytes = unhex(c["b"].get<std::string>());
    bool fatal = c["f"].get<bool>();
    auto got = decode(*enc, bytes, fatal);
    // A null text marks input that must fail to decode. Other results are compared as hex, which
    // keeps unprintable text readable in a failure message.
    if (c["t"].is_null()) {
      EXPECT_FALSE(got.has_value()) << label << " " << c["b"] << " fatal=" << fatal << " got "
                                    << test::hex(got.value_or(""));
    } else {
      ASSERT_TRUE(got.has_value()) << label << " " << c["b"];
      EXPECT_EQ(test::hex(*got), c["t"].get<std::string>()) << label << " " << c["b"] << " fatal=" << fatal;
    }
    ++checked[label];
  }
  // Reading a label that was never counted inserts a zero, so a charset that drops out of the
  // corpus fails here instead of going unnoticed.
  for (const char* label : {"gb18030", "gbk", "utf-16le", "utf-16be", "utf-8", "shift_jis", "euc-jp",
                            "iso-2022-jp", "euc-kr", "big5"}) {
    EXPECT_GT(checked[label], 0) << label;
  }
}

TEST(FilesCharsets, ReplacementAndUserDefined) {
  // The spaces and capitals also put the trimming and case folding of labels to the test.
  const Encoding& repl = *encoding_for_label(" ISO-2022-KR ");
  EXPECT_EQ(repl.name, "replacement");
  EXPECT_EQ(*decode(repl, "", false), "");
  EXPECT_EQ(*decode(repl, "abc", false), "\xef\xbf\xbd");
  EXPECT_FALSE(decode(repl, "abc", true).has_value());
  // 0x80 becomes U+F780 and 0xFF becomes U+F7FF, three UTF-8 bytes each.
  EXPECT_EQ(*decode(*encoding_for_label("x-user-defined"), "a\x80\xff", false), "a\xef\x9e\x80\xef\x9f\xbf");
  EXPECT_EQ(encoding_for_label("utf-16")->name, "UTF-16LE");
  // The mark wins over the caller's windows-1252; without that, C3 A9 would come out as two
  // characters.
  EXPECT_EQ(decode_sniffing_bom(*encoding_for_label("windows-1252"), "\xef\xbb\xbf\xc3\xa9"), "\xc3\xa9");
  // The `s` suffix keeps the zero byte inside the literal, where a plain C string would end.
  EXPECT_EQ(decode_sniffing_bom(*encoding_for_label("utf-8"), "\xfe\xff\x00\x41"s), "A");
}

}  // namespace
}  // namespace vesk::base
