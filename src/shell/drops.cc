/*
 * Takes file drags from other programs away from WebKit and hands the dropped paths to the page. A
 * handler that claims a drag stops the signal's emission, so WebKit's handling does not run.
 * Control passes from drag-motion, which accepts the drag, to drag-drop, which asks for the URIs,
 * to drag-data-received, which finishes the drag and emits the event.
 */
#include "shell/drops.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gsignal.h"
#include "shell/gtk_app.h"

namespace vesk::shell {

namespace {

// GTK reports a source widget only for drags begun in this program. GDK_NONE means that the drag
// offers no URI target.
bool is_outside_file_drag(GtkWidget* widget, GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  GtkTargetList* uris = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(uris, 0);
  GdkAtom found = gtk_drag_dest_find_target(widget, context, uris);
  gtk_target_list_unref(uris);
  return found != GDK_NONE;
}

}  // namespace

void connect_file_drops(WebKitWebView* view) {
  g_signal_connect(view, "drag-motion",
                   to_cb([](GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer) -> gboolean {
                     if (!is_outside_file_drag(w, ctx)) return FALSE;
                     gdk_drag_status(ctx, GDK_ACTION_COPY, time);
                     g_signal_stop_emission_by_name(w, "drag-motion");
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view, "drag-leave", to_cb([](GtkWidget* w, GdkDragContext* ctx, guint, gpointer) {
                     if (is_outside_file_drag(w, ctx)) g_signal_stop_emission_by_name(w, "drag-leave");
                   }),
                   nullptr);
  g_signal_connect(view, "drag-drop",
                   to_cb([](GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer) -> gboolean {
                     if (!is_outside_file_drag(w, ctx)) return FALSE;
                     // The data arrives later in drag-data-received, which then has to call
                     // gtk_drag_finish.
                     gtk_drag_get_data(w, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
                     g_signal_stop_emission_by_name(w, "drag-drop");
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view, "drag-data-received",
                   to_cb([](GtkWidget* w, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data, guint,
                            guint time, gpointer) {
                     if (gtk_drag_get_source_widget(ctx) != nullptr) return;
                     g_signal_stop_emission_by_name(w, "drag-data-received");
                     json paths = json::array();
                     if (gchar** uris = gtk_selection_data_get_uris(data)) {
                       for (gchar** u = uris; *u; ++u) {
                         if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
                           paths.push_back(std::string(file));
                           g_free(file);
                         }
                       }
                       g_strfreev(uris);
                     }
                     // Done before the lookups below, so the source is released even when no page
                     // can be told. FALSE: the source must not delete its files.
                     gtk_drag_finish(ctx, !paths.empty(), FALSE, time);
                     if (paths.empty()) return;
                     auto* app = static_cast<GtkApp*>(g_object_get_data(G_OBJECT(w), "vesk-app"));
                     GtkWidget* top = gtk_widget_get_toplevel(w);
                     auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(top), "vesk-label"));
                     if (!app || !label) return;
                     // GTK counts in logical pixels: at scale 2 the point 100, 50 is sent as 200,
                     // 100.
                     int scale = gtk_widget_get_scale_factor(w);
                     app->emit_to(label, "drag-drop",
                                  {{"type", "drop"}, {"paths", paths}, {"position", {{"x", x * scale}, {"y", y * scale}}}});
                   }),
                   nullptr);
}

}  // namespace vesk::shell
