// `veskassetsrc`: the GStreamer source of the asset scheme, so that <audio> and <video> in our page play
// local files. WebKit hands a media URL of a scheme it does not fetch itself (WEBKIT_GST_ALLOWED_URI_PROTOCOLS)
// to playbin, which picks the element that handles the scheme. It serves byte ranges of one regular file
// (random access, so demuxers seek by reading where they need), read with pread.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

// Registers the element with `plugin` (the plugin's entry, and the tests' static registration).
gboolean vesk_asset_src_register(GstPlugin* plugin);

G_END_DECLS
