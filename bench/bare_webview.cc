// A bare WebKitGTK window of the same size showing a static page; exits at the frame its probe waits for.
// With a file argument it shows that page from the file system (the bench gives it the program's first screen as static
// markup), else a small built-in one.
#include "paint_probe.h"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  gchar* page_uri = argc > 1 ? g_filename_to_uri(argv[1], nullptr, nullptr) : nullptr;
  if (argc > 1 && !page_uri) return 2;
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1180, 760);
  WebKitWebContext* ctx = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(ctx, TRUE);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, nullptr));
  attach_paint_probe(view);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  if (page_uri) {
    webkit_web_view_load_uri(view, page_uri);
  } else {
    webkit_web_view_load_html(view,
                              "<!doctype html><html><head><meta charset=utf-8><title>bare</title></head>"
                              "<body><div id=root><h1>Tavren·Vesk</h1></div></body></html>",
                              "http://localhost/");
  }
  gtk_widget_show_all(win);
  gtk_main();
  return 1;
}
