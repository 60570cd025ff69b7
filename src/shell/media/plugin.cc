// The plugin file GStreamer finds through GST_PLUGIN_PATH, which the program sets before WebKit starts.
#include "shell/media/asset_src.h"

#define PACKAGE "vesk"

namespace {
gboolean plugin_init(GstPlugin* plugin) { return vesk_asset_src_register(plugin); }
}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, veskasset, "The asset scheme of Tavren Vesk as a media source",
                  plugin_init, "0.9.26", "Proprietary", "Tavren Vesk", "https://localhost/")
