/*
 * Verifies minisign signatures over update archives. The signature text is parsed into a
 * Signature, the content is reduced to one 64-byte hash, and check then compares key ids and
 * verifies two Ed25519 signatures: the first over the hash, the second over the first signature
 * joined with the trusted comment. verify_file and verify_bytes differ only in how they hash, and
 * both hand back the trusted comment on success. The key they need comes from decode_public_key,
 * which accepts several spellings of the same minisign key.
 */
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "base/base64.h"
#include "services/updates/updates.h"

namespace vesk::updates {

namespace {

constexpr std::size_t kSigBytes = 64;

// Both verify functions call this before anything else from libsodium, which wants sodium_init
// first; call_once lets concurrent verifications meet here.
void init_sodium() {
  static std::once_flag once;
  std::call_once(once, [] { (void)sodium_init(); });
}

// The result is a view into the caller's text, so that text has to outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The returned views point into text. A final newline adds no empty line, so "a\nb\n" gives two
// entries, while an empty line in the middle is kept as an empty view.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> unbase64(std::string_view text) {
  auto r = base::base64_decode(trim(text));
  if (!r.ok()) return std::nullopt;
  return std::vector<std::uint8_t>(r->begin(), r->end());
}

struct Signature {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, kSigBytes> sig{};
  std::string trusted_comment;
  std::array<std::uint8_t, kSigBytes> global_sig{};
};

// Blank lines are dropped before counting, so stray newlines do no harm, but a fifth line with
// content is refused.
base::Result<Signature> parse_signature(std::string_view text) {
  std::vector<std::string_view> lines;
  for (auto l : lines_of(text)) {
    if (!trim(l).empty()) lines.push_back(l);
  }
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: ")) {
    return base::Error{"signature file is malformed"};
  }
  auto sig = unbase64(lines[1]);
  // 74 bytes in all: 2 for the algorithm, 8 for the key id, 64 for the signature. The copies below
  // rely on this size.
  if (!sig || sig->size() != 2 + 8 + kSigBytes) return base::Error{"signature file is malformed"};
  // "ED" marks a signature over the hash of the file. "Ed" marks one over the raw file, which
  // check could not verify, since it is given only the hash.
  if ((*sig)[0] != 'E' || (*sig)[1] != 'D') {
    return base::Error{"signature algorithm is not the prehashed minisign one"};
  }
  auto global = unbase64(lines[3]);
  if (!global || global->size() != kSigBytes) return base::Error{"signature file is malformed"};
  Signature out;
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.sig.data(), sig->data() + 10, kSigBytes);
  // Copied without trimming: the global signature covers these exact bytes, so losing a trailing
  // space would make it fail.
  out.trusted_comment = std::string(lines[2].substr(std::strlen("trusted comment: ")));
  std::memcpy(out.global_sig.data(), global->data(), kSigBytes);
  return out;
}

base::Result<std::string> check(const PublicKey& key, const Signature& s,
                                const std::array<std::uint8_t, crypto_generichash_BYTES_MAX>& hash) {
  // This comparison only gives a clearer error; what proves the key is the signature check that
  // follows.
  if (s.key_id != key.key_id) return base::Error{"signature was made with another key (keyid differs)"};
  if (crypto_sign_verify_detached(s.sig.data(), hash.data(), hash.size(), key.key.data()) != 0) {
    return base::Error{"signature verification failed"};
  }
  // The second signature covers the 64 bytes of the first followed by the comment, which ties the
  // comment to this one file: it cannot be moved over from another signature.
  std::vector<std::uint8_t> global(s.sig.begin(), s.sig.end());
  global.insert(global.end(), s.trusted_comment.begin(), s.trusted_comment.end());
  if (crypto_sign_verify_detached(s.global_sig.data(), global.data(), global.size(), key.key.data()) != 0) {
    return base::Error{"signature of the trusted comment failed"};
  }
  return s.trusted_comment;
}

}  // namespace

base::Result<PublicKey> decode_public_key(std::string_view configured) {
  std::string text(trim(configured));
  // The configuration keeps the whole key file base64-encoded; a bare key line or the file itself also do.
  if (text.find('\n') == std::string::npos && text.find(':') == std::string::npos) {
    auto raw = unbase64(text);
    // 42 bytes are a bare key: 2 for the algorithm, 8 for the key id, 32 for the Ed25519 key. Key
    // files say "Ed" even when the signatures made with them say "ED".
    if (raw && raw->size() == 42) {
      PublicKey k;
      if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return base::Error{"public key is not an Ed25519 minisign key"};
      std::memcpy(k.key_id.data(), raw->data() + 2, 8);
      std::memcpy(k.key.data(), raw->data() + 10, 32);
      return k;
    }
    if (!raw) return base::Error{"public key is not base64"};
    // Valid base64 of another length is taken as the text of a whole key file and goes through the
    // line search below.
    text.assign(raw->begin(), raw->end());
  }
  std::string_view key_line;
  for (auto l : lines_of(text)) {
    if (!trim(l).empty() && !l.starts_with("untrusted comment:")) {
      key_line = l;
      break;
    }
  }
  // If no line qualified, key_line is empty and the size test refuses it.
  auto raw = unbase64(key_line);
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return base::Error{"public key is not a minisign key"};
  }
  PublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

base::Result<std::string> verify_file(const PublicKey& key, std::string_view signature_text, const std::string& path) {
  init_sodium();
  // Parsed before the file is opened, so a malformed signature is reported without reading the
  // archive.
  auto sig = parse_signature(signature_text);
  if (!sig.ok()) return base::Error{sig.error()};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Error{"signature check cannot read " + path + ": " + std::strerror(errno)};
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, crypto_generichash_BYTES_MAX);
  // Small enough to stay in the cache between the copy and the hash.
  std::vector<std::uint8_t> buf(64u << 10);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      int e = errno;
      ::close(fd);
      return base::Error{"signature check cannot read " + path + ": " + std::strerror(e)};
    }
    if (n == 0) break;
    crypto_generichash_update(&st, buf.data(), static_cast<unsigned long long>(n));
  }
  ::close(fd);
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(&st, hash.data(), hash.size());
  return check(key, *sig, hash);
}

base::Result<std::string> verify_bytes(const PublicKey& key, std::string_view signature_text, std::string_view bytes) {
  init_sodium();
  auto sig = parse_signature(signature_text);
  if (!sig.ok()) return base::Error{sig.error()};
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  // One call over the whole buffer gives the same hash as the piecewise updates in verify_file, so
  // both accept the same signatures.
  crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                     nullptr, 0);
  return check(key, *sig, hash);
}

}  // namespace vesk::updates
