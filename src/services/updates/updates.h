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

#include <functional>
#include <optional>
#include <vector>

namespace vesk::updates {

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // feeds, tried in order
  std::string pubkey;                  // as configured
  std::string current_version;
  std::string platform = "linux-x86_64";
  // Feeds and archives must be https; plain http to 127.0.0.1 only when this is set (tests).
  bool allow_loopback_http = false;
  std::uint64_t max_feed_bytes = 1u << 20;
  std::uint64_t max_archive_bytes = 512ull << 20;
  std::string download_dir;  // private; the platform's private temporary folder when empty
};

struct Offer {
  std::string version;
  std::string current_version;
  std::string url;
  std::string signature;  // the minisign signature file's text
  // The proxy the feed was reached through: the archive comes the same way.
  std::optional<std::string> proxy;
};

// -1, 0 or 1: dotted numeric versions, a pre-release ("-rc.1") before its release.
int compare_versions(std::string_view a, std::string_view b);

// Reads the first feed that answers; none when it offers nothing newer for this platform. Errors name their
// cause in words the page classes ("network", "status", "format", ...).
base::Result<std::optional<Offer>> check(const UpdaterConfig& config, const std::optional<std::string>& proxy,
                                         std::optional<std::uint64_t> timeout_ms);

// Progress as the page hears it: "Started" (content length or none), "Progress" (bytes just received),
// "Finished".
struct DownloadEvent {
  std::string event;
  std::optional<std::uint64_t> length;
};
// Downloads the offer into a file created exclusively in the private folder and verifies its signature; the
// file is removed on any failure, so only verified bytes are ever left for the installer.
base::Result<std::string> download(const UpdaterConfig& config, const Offer& offer,
                                   const std::function<void(const DownloadEvent&)>& progress);

}  // namespace vesk::updates

namespace vesk::updates {

// Unpacks a verified archive (tar.gz) beside `install_dir`, in a new folder of that parent, and swaps it in
// with one atomic exchange; the old program's folder is removed afterwards. The archive must hold the
// program (`program_name`) at its top. Fails, with nothing changed, when the parent folder is not writable.
base::Result<void> install(const std::string& archive_path, const std::string& install_dir,
                           const std::string& program_name);

}  // namespace vesk::updates

#include <mutex>

#include "shell/command_table.h"

namespace vesk::updates {

// Registered by the application at start with the configured feeds and key; the commands keep the offer and
// the verified download here between calls.
struct UpdaterState {
  UpdaterConfig config;
  std::mutex mu;
  std::optional<Offer> offer;
  std::string downloaded;  // a verified archive, or empty
  std::string install_dir;  // the running program's folder when empty
};

shell::Answer cmd_update_check(shell::Invocation& inv);
shell::Answer cmd_update_download(shell::Invocation& inv);
shell::Answer cmd_update_install(shell::Invocation& inv);

std::span<const shell::CommandRow> command_rows();

}  // namespace vesk::updates
