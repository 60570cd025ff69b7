// A one-asset table in place of the page for the native tests: "hello page", brotli-compressed.
#include "shell/embedded_assets.h"

namespace vesk::shell {
namespace {
const unsigned char kBlob[] = {0x8f, 0x04, 0x80, 0x68, 0x65, 0x6c, 0x6c, 0x6f, 0x20, 0x70, 0x61, 0x67, 0x65, 0x03};
}
const EmbeddedAsset kEmbeddedAssets[] = {{"/index.html", "text/html", 0, sizeof kBlob, 10}, {nullptr, nullptr, 0, 0, 0}};
const std::size_t kEmbeddedAssetCount = 1;
const unsigned char* embedded_blob() { return kBlob; }
}  // namespace vesk::shell
