/*
 * A GStreamer base source that serves byte ranges of one local file. Setting the URI merely stores
 * it; start judges it with media_target under rules read from the environment and opens the file,
 * fill reads at the offset the base class asks for, and stop closes the file. The URI is guarded
 * by the object lock because other threads may get or set it. The file pointer has no lock and
 * relies on the base class not calling fill outside start and stop.
 */
#include "shell/media/asset_src.h"

#include <gst/base/gstbasesrc.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/file_reader.h"
#include "shell/media/media_request.h"

namespace {

// The parent must stay the first member, because GObject casts between the two types by address.
// GObject allocates the memory and runs no C++ constructor or destructor, so members are plain
// pointers that init sets and finalize frees.
struct VeskAssetSrc {
  GstBaseSrc parent;
  gchar* uri;
  // Open between start and stop; the size is the one at opening, never read past.
  vesk::platform::ReadableFile* file;
};

struct VeskAssetSrcClass {
  GstBaseSrcClass parent_class;
};

GST_DEBUG_CATEGORY_STATIC(vesk_asset_src_debug);
#define GST_CAT_DEFAULT vesk_asset_src_debug

GType vesk_asset_src_get_type();
#define VESK_ASSET_SRC(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), vesk_asset_src_get_type(), VeskAssetSrc))

enum { PROP_0, PROP_URI };

GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

void uri_handler_init(gpointer iface, gpointer);

G_DEFINE_TYPE_WITH_CODE(VeskAssetSrc, vesk_asset_src, GST_TYPE_BASE_SRC,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, uri_handler_init))

gboolean set_uri(VeskAssetSrc* self, const gchar* uri, GError** error) {
  // Start runs on the way from READY to PAUSED. A URI accepted later than that would differ from
  // the file already open.
  GstState state = GST_STATE(self);
  if (state != GST_STATE_READY && state != GST_STATE_NULL) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_STATE, "the URI can only change while stopped");
    return FALSE;
  }
  // The judgement waits for start: the rules are read then, and a refusal becomes an element error that
  // the media element reports as a failed load.
  GST_OBJECT_LOCK(self);
  g_free(self->uri);
  self->uri = g_strdup(uri);
  GST_OBJECT_UNLOCK(self);
  return TRUE;
}

void vesk_asset_src_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  auto* self = VESK_ASSET_SRC(object);
  if (id == PROP_URI) {
    // A property write has no way to return an error, so one made while paused or playing leaves
    // the old URI in place. The URI handler's setter does pass the error on.
    set_uri(self, g_value_get_string(value), nullptr);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void vesk_asset_src_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  auto* self = VESK_ASSET_SRC(object);
  if (id == PROP_URI) {
    GST_OBJECT_LOCK(self);
    g_value_set_string(value, self->uri);
    GST_OBJECT_UNLOCK(self);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void vesk_asset_src_finalize(GObject* object) {
  auto* self = VESK_ASSET_SRC(object);
  g_free(self->uri);
  // Covers an object dropped while a file is still open; after a stop the pointer is null and the
  // delete does nothing.
  delete self->file;
  G_OBJECT_CLASS(vesk_asset_src_parent_class)->finalize(object);
}

gboolean vesk_asset_src_start(GstBaseSrc* src) {
  auto* self = VESK_ASSET_SRC(src);
  GST_OBJECT_LOCK(self);
  // Copied under the lock so that judging the URL and opening the file, which may be slow, run
  // without it.
  std::string uri = self->uri ? self->uri : "";
  GST_OBJECT_UNLOCK(self);
  auto target = vesk::shell::media::media_target(uri, vesk::shell::media::rules_from_environment());
  // An empty path is the sign of refusal. The posted error carries the reason to the bus, while
  // the FALSE makes the activation fail; both are needed for a useful report.
  if (target.path.empty()) {
    GST_ELEMENT_ERROR(self, RESOURCE, NOT_AUTHORIZED, ("refused: %s", target.refusal.c_str()), (nullptr));
    return FALSE;
  }
  // The unique_ptr closes the file on the failure returns below. Ownership passes to the raw
  // member once the file has proved usable.
  auto file = std::make_unique<vesk::platform::ReadableFile>(target.path);
  if (!file->ok()) {
    std::string why = file->error_text();
    if (file->error() == ENOENT) {
      GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("%s", why.c_str()), (nullptr));
    } else {
      GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("%s", why.c_str()), (nullptr));
    }
    return FALSE;
  }
  delete self->file;
  self->file = file.release();
  return TRUE;
}

gboolean vesk_asset_src_stop(GstBaseSrc* src) {
  auto* self = VESK_ASSET_SRC(src);
  delete self->file;
  self->file = nullptr;
  return TRUE;
}

gboolean vesk_asset_src_get_size(GstBaseSrc* src, guint64* size) {
  auto* self = VESK_ASSET_SRC(src);
  if (!self->file) return FALSE;
  *size = self->file->size();
  return TRUE;
}

// Together with the byte format set in init, this lets the base class run the pad in pull mode,
// where a demuxer asks for offsets itself.
gboolean vesk_asset_src_is_seekable(GstBaseSrc*) { return TRUE; }

GstFlowReturn vesk_asset_src_fill(GstBaseSrc* src, guint64 offset, guint length, GstBuffer* buf) {
  auto* self = VESK_ASSET_SRC(src);
  if (!self->file) return GST_FLOW_ERROR;
  std::uint64_t size = self->file->size();
  // Also keeps `size - offset` below from wrapping around, as both are unsigned.
  if (offset >= size) return GST_FLOW_EOS;
  // With a size of 300000, an offset of 299990 and a length of 100, 10 bytes are wanted.
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, size - offset));
  GstMapInfo map;
  if (!gst_buffer_map(buf, &map, GST_MAP_WRITE)) return GST_FLOW_ERROR;
  std::size_t done = 0;
  while (done < want) {
    // pread may return fewer bytes than asked, so the loop goes on from `done`. It takes the
    // offset as an argument, so no file position is kept between calls.
    ssize_t n = ::pread(self->file->fd(), map.data + done, want - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because unmapping the buffer may change errno.
      int err = errno;
      gst_buffer_unmap(buf, &map);
      GST_ELEMENT_ERROR(self, RESOURCE, READ, ("%s", std::strerror(err)), (nullptr));
      return GST_FLOW_ERROR;
    }
    if (n == 0) break;  // the file shrank since it was opened
    done += static_cast<std::size_t>(n);
  }
  gst_buffer_unmap(buf, &map);
  // The file may have shrunk to below `offset`; the stream then ends instead of passing on an
  // empty buffer.
  if (done == 0) return GST_FLOW_EOS;
  // The buffer may be longer than what was read, and the unread tail must not reach the demuxer as
  // data.
  gst_buffer_resize(buf, 0, static_cast<gssize>(done));
  GST_BUFFER_OFFSET(buf) = offset;
  GST_BUFFER_OFFSET_END(buf) = offset + done;
  return GST_FLOW_OK;
}

void vesk_asset_src_class_init(VeskAssetSrcClass* klass) {
  auto* gobject_class = G_OBJECT_CLASS(klass);
  auto* element_class = GST_ELEMENT_CLASS(klass);
  auto* base_class = GST_BASE_SRC_CLASS(klass);
  gobject_class->set_property = vesk_asset_src_set_property;
  gobject_class->get_property = vesk_asset_src_get_property;
  gobject_class->finalize = vesk_asset_src_finalize;
  g_object_class_install_property(
      gobject_class, PROP_URI,
      g_param_spec_string("uri", "URI", "The vesk-asset URL to read", nullptr,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  // The base class looks up the template named "src" when it builds an instance's pad, so it must
  // be in place before the first instance.
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "Vesk asset source", "Source/File",
                                        "Reads local files named by vesk-asset URLs within the asset scope",
                                        "Tavren Vesk");
  base_class->start = GST_DEBUG_FUNCPTR(vesk_asset_src_start);
  base_class->stop = GST_DEBUG_FUNCPTR(vesk_asset_src_stop);
  base_class->get_size = GST_DEBUG_FUNCPTR(vesk_asset_src_get_size);
  base_class->is_seekable = GST_DEBUG_FUNCPTR(vesk_asset_src_is_seekable);
  base_class->fill = GST_DEBUG_FUNCPTR(vesk_asset_src_fill);
}

void vesk_asset_src_init(VeskAssetSrc* self) {
  self->uri = nullptr;
  self->file = nullptr;
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_BYTES);
  // Demuxers read headers in small pieces; a larger block spares round trips on plain playback.
  gst_base_src_set_blocksize(GST_BASE_SRC(self), 64 * 1024);
}

GstURIType uri_get_type(GType) { return GST_URI_SRC; }

const gchar* const* uri_get_protocols(GType) {
  // Static because the pointer outlives the call, and null-terminated as the interface demands.
  // The text must equal kMediaScheme, or the element would be picked for URLs that media_target
  // refuses.
  static const gchar* const protocols[] = {"vesk-asset", nullptr};
  return protocols;
}

// Returns a copy that the caller frees, or null while no URI is set.
gchar* uri_get_uri(GstURIHandler* handler) {
  auto* self = VESK_ASSET_SRC(handler);
  GST_OBJECT_LOCK(self);
  gchar* uri = g_strdup(self->uri);
  GST_OBJECT_UNLOCK(self);
  return uri;
}

gboolean uri_set_uri(GstURIHandler* handler, const gchar* uri, GError** error) {
  return set_uri(VESK_ASSET_SRC(handler), uri, error);
}

void uri_handler_init(gpointer iface, gpointer) {
  auto* i = static_cast<GstURIHandlerInterface*>(iface);
  i->get_type = uri_get_type;
  i->get_protocols = uri_get_protocols;
  i->get_uri = uri_get_uri;
  i->set_uri = uri_set_uri;
}

}  // namespace

gboolean vesk_asset_src_register(GstPlugin* plugin) {
  GST_DEBUG_CATEGORY_INIT(vesk_asset_src_debug, "veskassetsrc", 0, "Vesk asset source");
  return gst_element_register(plugin, "veskassetsrc", GST_RANK_PRIMARY, vesk_asset_src_get_type());
}
