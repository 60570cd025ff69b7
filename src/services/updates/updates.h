// The updater's signature check: minisign signatures (Ed25519 over the BLAKE2b-512 hash of the file, the
// "ED" form, and the trusted comment under the global signature) verified with libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vesk::updates {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The configured key: a minisign public key file, either as its text or base64-encoded whole (the form the
// configuration keeps), or its bare key line.
base::Result<PublicKey> decode_public_key(std::string_view configured);

// Verifies a minisign signature file's text over the bytes of `path`, read in chunks. Answers the trusted
// comment. Every failure's text names the signature, so that the page classes it as such.
base::Result<std::string> verify_file(const PublicKey& key, std::string_view signature_text, const std::string& path);
// The same over bytes in memory (feeds).
base::Result<std::string> verify_bytes(const PublicKey& key, std::string_view signature_text, std::string_view bytes);

}  // namespace vesk::updates
