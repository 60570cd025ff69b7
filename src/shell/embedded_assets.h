// The page's files compiled into the executable: brotli-compressed slices of one blob, keyed by URL path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vesk::shell {

struct EmbeddedAsset {
  const char* path;  // "/index.html"
  const char* mime;
  std::uint64_t offset;
  std::uint64_t size;
  std::uint64_t original_size;
};

// Generated at build time.
extern const EmbeddedAsset kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;
const unsigned char* embedded_blob();

struct AssetData {
  std::shared_ptr<const std::string> bytes;
  std::string mime;
};

// Looks an asset up by URL path ("/" serves "/index.html") and decompresses it; requests made while its bytes
// are still held share them, and the bytes are freed with their last holder. Thread-safe. Empty bytes pointer
// when there is no such asset.
AssetData load_embedded_asset(std::string_view path);

}  // namespace vesk::shell
