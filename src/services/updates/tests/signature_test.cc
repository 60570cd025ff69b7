/*
 * Runs the real minisign program to make keys and signatures, then checks that decode_public_key,
 * verify_file and verify_bytes accept them and refuse altered ones. A Signed object builds a fresh
 * key pair and signed file in its own folder, so the tests share no state. The refusals are
 * matched by error text, which shows which step of the verification stopped each one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/base64.h"
#include "scratch.h"
#include "services/updates/updates.h"

namespace vesk::updates {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A key pair made by Debian's minisign in the test's own scratch folder (never a committed secret), and a
// signed archive-like file.
struct Signed {
  // Declared first because the paths below are built from it; it is also destroyed last.
  test::TempDir dir{"minisign"};
  std::string pub = dir.path() + "/key.pub", sec = dir.path() + "/key.sec", file = dir.path() + "/vesk.tar.gz";

  explicit Signed(const std::string& extra_flags = "") {
    // -W leaves the secret key without a password, so neither this command nor the signing stops
    // at a prompt.
    std::string gen = "minisign -G -W -p " + pub + " -s " + sec + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(gen.c_str()), 0);
    std::string bytes;
    // 200000 bytes are more than three times the 64 KiB read buffer, so verify_file has to hash in
    // several pieces.
    for (int i = 0; i < 200000; ++i) bytes += static_cast<char>((i * 7919) & 0xff);
    test::write_file(file, bytes);
    sign(file, extra_flags);
  }
  void sign(const std::string& path, const std::string& extra_flags = "") {
    std::string cmd = "minisign -S " + extra_flags + " -s " + sec + " -m " + path +
                      " -t 'vesk 0.9.27 linux-x86_64' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  PublicKey key() const { return *decode_public_key(slurp(pub)); }
  std::string sig() const { return slurp(file + ".minisig"); }
};

TEST(UpdateSignature, TheKeyIsReadInEachConfiguredForm) {
  Signed s;
  std::string text = slurp(s.pub);
  auto from_text = decode_public_key(text);
  ASSERT_TRUE(from_text.ok()) << from_text.error();
  // This form decodes to something longer than 42 bytes, so it takes the path that reads the
  // decoded text as a key file.
  auto from_b64 = decode_public_key(base::base64_encode(text));
  ASSERT_TRUE(from_b64.ok()) << from_b64.error();
  // Drops the comment line and leaves the key line with its final newline, which decode_public_key
  // has to trim before it looks for line breaks.
  auto line = text.substr(text.find('\n') + 1);
  auto from_line = decode_public_key(line);
  ASSERT_TRUE(from_line.ok()) << from_line.error();
  EXPECT_EQ(from_text->key, from_b64->key);
  EXPECT_EQ(from_text->key, from_line->key);
  EXPECT_EQ(from_text->key_id, from_line->key_id);
  for (const char* bad : {"", "not base64!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKYWJj"}) {
    EXPECT_FALSE(decode_public_key(bad).ok()) << bad;
  }
}

TEST(UpdateSignature, OnlyTheSignedBytesAndCommentPass) {
  Signed s;
  auto ok = verify_file(s.key(), s.sig(), s.file);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(*ok, "vesk 0.9.27 linux-x86_64");
  EXPECT_TRUE(verify_bytes(s.key(), s.sig(), slurp(s.file)).ok());

  // One flipped byte in the file.
  std::string bytes = slurp(s.file);
  // The length stays the same, so only the hash can tell the files apart.
  bytes[bytes.size() / 2] ^= 0x01;
  std::string flipped = s.dir.path() + "/flipped.tar.gz";
  test::write_file(flipped, bytes);
  EXPECT_EQ(verify_file(s.key(), s.sig(), flipped).error(), "signature verification failed");
  // Truncated.
  EXPECT_EQ(verify_bytes(s.key(), s.sig(), slurp(s.file).substr(0, 1000)).error(), "signature verification failed");

  // The trusted comment changed: the global signature no longer holds.
  std::string sig = s.sig();
  auto at = sig.find("0.9.27");
  std::string forged = sig;
  // The file and its own signature still match here, so the first check passes and the error has
  // to come from the second.
  forged.replace(at, 6, "9.9.99");
  EXPECT_EQ(verify_file(s.key(), forged, s.file).error(), "signature of the trusted comment failed");

  // Another key.
  Signed other;
  // Both objects sign identical bytes, so the key id is what sets them apart, and it is compared
  // before any signature is verified.
  EXPECT_EQ(verify_file(other.key(), s.sig(), s.file).error(), "signature was made with another key (keyid differs)");

  // Malformed files.
  for (const std::string& bad : {std::string(), std::string("untrusted comment: x\n"),
                                 sig.substr(0, sig.find("trusted comment:")), sig + "extra line\n"}) {
    // None of these texts has the four non-blank lines that parse_signature requires.
    auto r = verify_file(s.key(), bad, s.file);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("signature"), std::string::npos) << r.error();
  }
  // The signature text is well formed here, so parsing succeeds and the failure comes from opening
  // the file.
  EXPECT_NE(verify_file(s.key(), s.sig(), s.dir.path() + "/missing").error().find("signature check cannot read"),
            std::string::npos);
}

TEST(UpdateSignature, LegacyUnhashedSignaturesAreRefused) {
  // -l asks minisign for a signature over the raw file, whose algorithm bytes are "Ed" instead of
  // "ED".
  Signed s("-l");
  auto r = verify_file(s.key(), s.sig(), s.file);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "signature algorithm is not the prehashed minisign one");
}

}  // namespace
}  // namespace vesk::updates
