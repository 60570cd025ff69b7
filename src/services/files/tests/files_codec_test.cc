// Streamed file fingerprints and the detection order of decoded text.
#include <gtest/gtest.h>

#include <random>

#include "base/fingerprint.h"
#include "files_support.h"
#include "services/files/plain_io.h"

namespace vesk::files {
namespace {

using base::content_fingerprint;
using base::fnv1a64;
using namespace std::string_literals;

TEST(FilesFingerprint, KnownValuesAndStreaming) {
  // Empty input leaves the FNV-1a start value 811c9dc5 untouched; the last field is the length in
  // bytes, so "abc" ends in 3.
  EXPECT_EQ(content_fingerprint(""), "fnv1a32:811c9dc5:0");
  EXPECT_EQ(content_fingerprint("abc"), "fnv1a32:1a47e90b:3");
  EXPECT_EQ(content_fingerprint("a"), "fnv1a32:e40c292c:1");
  EXPECT_EQ(fnv1a64(""), 0xCBF29CE484222325ull);
  EXPECT_EQ(fnv1a64("a"), 0xAF63DC4C8601EC8Cull);

  test::TempDir dir;
  // A fixed seed gives the same bytes on each run, so a failing size can be reproduced.
  std::mt19937 rng(3);
  // Sizes sit on both sides of the 64 KiB read buffer: 65537 leaves one byte for a second read,
  // and 300001 is four full buffers plus 37857 bytes.
  for (std::size_t n : {std::size_t{0}, std::size_t{3}, std::size_t{65535}, std::size_t{65536},
                        std::size_t{65537}, std::size_t{300001}}) {
    std::string bytes(n, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    test::write_file(dir / "f", bytes);
    auto streamed = fingerprint_file(dir / "f");
    ASSERT_TRUE(streamed.ok());
    EXPECT_EQ(*streamed, content_fingerprint(bytes)) << n;
  }
  auto missing = fingerprint_file(dir / "none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(FilesDecodeText, DetectionOrder) {
  // An empty `error` marks a case that must decode; otherwise `content` and `encoding` are not
  // compared.
  struct Case {
    std::string bytes;
    std::string content;
    std::string encoding;
    std::string error;
  };
  // When GB18030 is ruled out by a zero byte or fails as well, the error reported is still the
  // UTF-8 one.
  const std::string bad8 = "stream did not contain valid UTF-8: ";
  // Inputs holding zero bytes need the `s` suffix or an explicit length, since a plain literal
  // would end at the first zero. Literals are split where a following letter such as b would be
  // read as another hex digit. The units D83D DE00 form one surrogate pair, U+1F600, which is F0
  // 9F 98 80 in UTF-8; either half alone is an error.
  const Case cases[] = {
      {"", "", "UTF-8", ""},
      {"\xff\xfe", "", "UTF-16LE", ""},
      {"\xfe\xff", "", "UTF-16BE", ""},
      {"\xff", "", "", bad8 + "invalid utf-8 sequence of 1 bytes from index 0"},  // one byte is no mark
      {"\xff\xfe"
       "a\x00"
       "b"s,
       "", "", "stream did not contain valid UTF-16LE"},
      {"\xfe\xff\xd8\x3d", "", "", "stream did not contain valid UTF-16BE"},
      {"\xff\xfe\x00\xdc"s, "", "", "stream did not contain valid UTF-16LE"},
      {"\xff\xfe"
       "a\x00\x3d\xd8\x00\xde"s,
       "a\xf0\x9f\x98\x80", "UTF-16LE", ""},
      {"\xef\xbb\xbfhi", "\xef\xbb\xbfhi", "UTF-8", ""},
      {std::string("a\0b", 3), std::string("a\0b", 3), "UTF-8", ""},
      {"\xc4\xe3\xba\xc3", "\xe4\xbd\xa0\xe5\xa5\xbd", "GB18030", ""},
      {"\x80", "\xe2\x82\xac", "GB18030", ""},
      {"a\xff"
       "b\0"s,
       "", "", bad8 + "invalid utf-8 sequence of 1 bytes from index 1"},
      {"\xc4\xe3\xff", "", "", bad8 + "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ok\xc4", "", "", bad8 + "incomplete utf-8 byte sequence from index 2"},
  };
  for (const auto& c : cases) {
    auto r = decode_text(c.bytes);
    if (c.error.empty()) {
      // ASSERT leaves the test here, so a failed result is never dereferenced below.
      ASSERT_TRUE(r.ok()) << test::hex(c.bytes) << ": " << r.error();
      EXPECT_EQ(r->content, c.content) << test::hex(c.bytes);
      EXPECT_EQ(r->encoding, c.encoding) << test::hex(c.bytes);
    } else {
      ASSERT_FALSE(r.ok()) << test::hex(c.bytes);
      EXPECT_EQ(r.error(), c.error) << test::hex(c.bytes);
    }
  }
}

}  // namespace
}  // namespace vesk::files
