// The yardstick of the byte channel: a minimal WebKitGTK window whose page posts bytes to a custom scheme,
// whose handler reads each request body to its end and answers "null". It counts the bytes and keeps none
// of them, so it is the ceiling of this way into the native side: a program that uses the bytes must at
// least keep them. It serves one page,
// "bare://localhost/", running the script file given as its argument; the script posts its figures to
// the message handler "done" as text, which this program prints on one line before it exits.
//   bench_bare_ipc SCRIPT.js
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string page_script;

void answer(WebKitURISchemeRequest* req, const char* mime, std::string body) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(resp, mime);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(h, "Content-Type", mime);
  soup_message_headers_replace(h, "Access-Control-Allow-Origin", "bare://localhost");
  webkit_uri_scheme_response_set_http_headers(resp, h);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_page(WebKitURISchemeRequest* req, gpointer) {
  answer(req, "text/html; charset=utf-8",
         "<!doctype html><html><head><meta charset=utf-8><title>bare</title></head><body><div id=root></div>"
         "<script>" + page_script + "</script></body></html>");
}

// The body in 1 MiB reads on the main loop, counted.
struct Body {
  WebKitURISchemeRequest* req;
  GInputStream* stream;
  std::size_t count = 0;

  void next() { g_input_stream_read_bytes_async(stream, 1 << 20, G_PRIORITY_DEFAULT, nullptr, &Body::on_read, this); }
  static void on_read(GObject*, GAsyncResult* res, gpointer p) {
    auto* self = static_cast<Body*>(p);
    GBytes* chunk = g_input_stream_read_bytes_finish(self->stream, res, nullptr);
    gsize n = 0;
    if (chunk) (void)g_bytes_get_data(chunk, &n);
    if (n > 0) {
      self->count += n;
      g_bytes_unref(chunk);
      self->next();
      return;
    }
    if (chunk) g_bytes_unref(chunk);
    answer(self->req, "application/json", "null");
    g_object_unref(self->stream);
    g_object_unref(self->req);
    delete self;
  }
};

void serve_call(WebKitURISchemeRequest* req, gpointer) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(req);
  if (!stream) {
    answer(req, "application/json", "null");
    return;
  }
  g_object_ref(req);
  (new Body{req, stream})->next();
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_bare_ipc SCRIPT.js\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  page_script = text.str();

  // Set up as the application's own context is, so the two differ only in how they take a call.
  WebKitWebContext* ctx = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(ctx, TRUE);
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  for (const char* s : {"bare", "bare-ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(sm, s);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, s);
  }
  webkit_web_context_register_uri_scheme(ctx, "bare", serve_page, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(ctx, "bare-ipc", serve_call, nullptr, nullptr);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1180, 760);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, nullptr));
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  g_signal_connect(ucm, "script-message-received::done",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer) {
                     char* s = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
                     std::printf("%s\n", s);
                     std::fflush(stdout);
                     g_free(s);
                     gtk_main_quit();
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "done");
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "bare://localhost/");
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
