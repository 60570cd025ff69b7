#include "shell/embedded_assets.h"

#include <brotli/decode.h>

#include <mutex>
#include <unordered_map>

namespace vesk::shell {

AssetData load_embedded_asset(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  static std::mutex mu;
  static std::unordered_map<std::string, std::shared_ptr<const std::string>> cache;
  for (std::size_t i = 0; i < kEmbeddedAssetCount; ++i) {
    const auto& a = kEmbeddedAssets[i];
    if (path != a.path) continue;
    std::lock_guard lock(mu);
    auto& slot = cache[a.path];
    if (!slot) {
      auto out = std::make_shared<std::string>(a.original_size, '\0');
      std::size_t out_size = out->size();
      auto r = BrotliDecoderDecompress(a.size, embedded_blob() + a.offset, &out_size,
                                       reinterpret_cast<std::uint8_t*>(out->data()));
      if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != a.original_size) return {};
      slot = std::move(out);
    }
    return {slot, a.mime};
  }
  return {};
}

}  // namespace vesk::shell
