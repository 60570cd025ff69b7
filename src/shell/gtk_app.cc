#include "shell/gtk_app.h"
#include "shell/gsignal.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#include <gio/gunixinputstream.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "platform/file_reader.h"
#include "shell/embedded_assets.h"
#include "shell/gate.h"

namespace vesk::shell {

namespace {

constexpr std::size_t kMaxBody = std::size_t{1} << 30;

struct Fn {
  std::function<void()> fn;
};

gboolean run_idle(gpointer data) {
  static_cast<Fn*>(data)->fn();
  return G_SOURCE_REMOVE;
}
void free_fn(gpointer data) { delete static_cast<Fn*>(data); }
void run_pool(gpointer data, gpointer) {
  auto* f = static_cast<Fn*>(data);
  f->fn();
  delete f;
}

const char* reason_for(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    default: return "Error";
  }
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// Finishes a scheme request with a stream. Content-Type goes into the header set: once headers are set,
// WebKit ignores the separate content-type call.
void finish_stream(WebKitURISchemeRequest* req, int status, const std::string& mime, GInputStream* stream,
                   gint64 length, const Headers& extra) {
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), reason_for(status));
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(h, "Content-Type", mime.c_str());
  if (length >= 0) soup_message_headers_replace(h, "Content-Length", std::to_string(length).c_str());
  for (const auto& [k, v] : extra) soup_message_headers_replace(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, h);
  webkit_uri_scheme_response_set_content_type(resp, mime.c_str());
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
}

void finish_bytes(WebKitURISchemeRequest* req, int status, const std::string& mime, std::string body,
                  const Headers& extra) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  gint64 len = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  finish_stream(req, status, mime, stream, len, extra);
  g_object_unref(stream);
}

Headers cors_headers() { return {{"Access-Control-Allow-Origin", std::string(kPageOrigin)}, {"Vary", "Origin"}}; }

std::optional<std::string> header(WebKitURISchemeRequest* req, const char* name) {
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
  if (!h) return std::nullopt;
  const char* v = soup_message_headers_get_one(h, name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// Reads a request body to its end on the main loop without blocking it.
struct BodyReader {
  WebKitURISchemeRequest* req;
  GInputStream* stream;
  std::string data;
  std::function<void(WebKitURISchemeRequest*, std::optional<std::string>)> done;

  void next() {
    g_input_stream_read_bytes_async(stream, 1 << 20, G_PRIORITY_DEFAULT, nullptr, &BodyReader::on_read, this);
  }
  static void on_read(GObject*, GAsyncResult* res, gpointer self_ptr) {
    auto* self = static_cast<BodyReader*>(self_ptr);
    GError* err = nullptr;
    GBytes* chunk = g_input_stream_read_bytes_finish(self->stream, res, &err);
    if (!chunk) {
      g_clear_error(&err);
      self->finish(std::nullopt);
      return;
    }
    gsize n = 0;
    const auto* p = static_cast<const char*>(g_bytes_get_data(chunk, &n));
    if (n == 0) {
      g_bytes_unref(chunk);
      self->finish(std::move(self->data));
      return;
    }
    if (self->data.size() + n > kMaxBody) {
      g_bytes_unref(chunk);
      self->finish(std::nullopt);
      return;
    }
    self->data.append(p, n);
    g_bytes_unref(chunk);
    self->next();
  }
  void finish(std::optional<std::string> body) {
    done(req, std::move(body));
    g_object_unref(stream);
    g_object_unref(req);
    delete this;
  }
};


// Files dragged in from outside reach the page as the event "drag-drop" {type, paths, position} with the
// drop point in physical pixels; WebKit never sees those drags, so it neither navigates to the file nor
// inserts it. Drags that start inside the page stay WebKit's own.
bool is_outside_file_drag(GtkWidget* widget, GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  GtkTargetList* uris = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(uris, 0);
  GdkAtom found = gtk_drag_dest_find_target(widget, context, uris);
  gtk_target_list_unref(uris);
  return found != GDK_NONE;
}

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
                     gtk_drag_finish(ctx, !paths.empty(), FALSE, time);
                     if (paths.empty()) return;
                     auto* app = static_cast<GtkApp*>(g_object_get_data(G_OBJECT(w), "vesk-app"));
                     GtkWidget* top = gtk_widget_get_toplevel(w);
                     auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(top), "vesk-label"));
                     if (!app || !label) return;
                     int scale = gtk_widget_get_scale_factor(w);
                     app->emit_to(label, "drag-drop",
                                  {{"type", "drop"}, {"paths", paths}, {"position", {{"x", x * scale}, {"y", y * scale}}}});
                   }),
                   nullptr);
}
}  // namespace

struct SchemeGlue {
  static void page(WebKitURISchemeRequest* req, gpointer app) { static_cast<GtkApp*>(app)->handle_page_request(req); }
  static void ipc(WebKitURISchemeRequest* req, gpointer app) { static_cast<GtkApp*>(app)->handle_ipc_request(req); }
  static void asset(WebKitURISchemeRequest* req, gpointer app) {
    static_cast<GtkApp*>(app)->handle_asset_request(req);
  }
};

GtkApp::GtkApp(AppOptions opts)
    : opts_(std::move(opts)), scope_(opts_.asset_scope, g_get_home_dir() ? g_get_home_dir() : "") {
  WebKitWebsiteDataManager* dm = webkit_website_data_manager_new(
      "base-data-directory", opts_.data_dir.c_str(), "base-cache-directory", opts_.cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(dm);
  g_object_unref(dm);
  webkit_web_context_set_sandbox_enabled(context_, TRUE);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context_);
  for (const char* s : {"vesk", "vesk-ipc", "vesk-asset"}) {
    webkit_security_manager_register_uri_scheme_as_secure(sm, s);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, s);
  }
  webkit_web_context_register_uri_scheme(context_, "vesk", &SchemeGlue::page, this, nullptr);
  webkit_web_context_register_uri_scheme(context_, "vesk-ipc", &SchemeGlue::ipc, this, nullptr);
  webkit_web_context_register_uri_scheme(context_, "vesk-asset", &SchemeGlue::asset, this, nullptr);

  if (opts_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started",
                     to_cb([](WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr) {
                       auto* self = static_cast<GtkApp*>(self_ptr);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, self->opts_.app_name.c_str());
                       unsigned maj = 0, min = 0, mic = 0;
                       std::sscanf(self->opts_.version.c_str(), "%u.%u.%u", &maj, &min, &mic);
                       webkit_application_info_set_version(info, maj, min, mic);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        to_cb([](WebKitAutomationSession*, gpointer p) -> WebKitWebView* {
                                          auto* app = static_cast<GtkApp*>(p);
                                          return app->web_view("main");
                                        }),
                                        self_ptr);
                     }),
                     this);
  }
  unsigned threads = std::max(4u, g_get_num_processors());
  pool_ = g_thread_pool_new(&run_pool, nullptr, static_cast<gint>(threads), FALSE, nullptr);
}

GtkApp::~GtkApp() {
  if (pool_) g_thread_pool_free(pool_, TRUE, FALSE);
  if (context_) g_object_unref(context_);
}

void GtkApp::register_operation(std::string name, ShellOperation op) { operations_[std::move(name)] = std::move(op); }


void GtkApp::run_blocking(std::function<void()> fn) { g_thread_pool_push(pool_, new Fn{std::move(fn)}, nullptr); }

void GtkApp::post_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_idle, new Fn{std::move(fn)}, &free_fn);
}

const GtkApp::Window* GtkApp::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

const GtkApp::Window* GtkApp::find_by_view(WebKitWebView* view) const {
  for (const auto& [_, w] : windows_) {
    if (w.view == view) return &w;
  }
  return nullptr;
}

GtkWidget* GtkApp::gtk_window(std::string_view label) const {
  auto* w = find(label);
  return w ? w->window : nullptr;
}
WebKitWebView* GtkApp::web_view(std::string_view label) const {
  auto* w = find(label);
  return w ? w->view : nullptr;
}

bool GtkApp::has_window(std::string_view label) const { return find(label) != nullptr; }

std::vector<std::string> GtkApp::window_labels() const {
  std::vector<std::string> out;
  for (const auto& [l, _] : windows_) out.push_back(l);
  return out;
}

GtkApp::Window* GtkApp::make_window(const WindowSpec& win_spec, bool show) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), win_spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), win_spec.width, win_spec.height);
  if (win_spec.min_width > 0 || win_spec.min_height > 0) {
    GdkGeometry g{};
    g.min_width = win_spec.min_width;
    g.min_height = win_spec.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(GTK_WINDOW(win), win_spec.decorations);
  gtk_window_set_resizable(GTK_WINDOW(win), win_spec.resizable);
  gtk_window_set_wmclass(GTK_WINDOW(win), "vesk", opts_.app_name.c_str());

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                            "is-controlled-by-automation", opts_.automation ? TRUE : FALSE, nullptr));
  WebKitSettings* st = webkit_web_view_get_settings(view);
  webkit_settings_set_user_agent(st, opts_.user_agent.c_str());
  webkit_settings_set_javascript_can_access_clipboard(st, TRUE);
  webkit_settings_set_enable_developer_extras(st, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(st, FALSE);
  webkit_settings_set_enable_page_cache(st, FALSE);

  // Only our own page may be shown at the top; documents with scripts live in sandboxed frames.
  g_signal_connect(view, "decide-policy",
                   to_cb([](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) -> gboolean {
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       webkit_policy_decision_ignore(d);
                       return TRUE;
                     }
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                     auto* nav = webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(d));
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
                     std::string_view u = uri ? uri : "";
                     bool ok = u.substr(0, kPagePrefix.size()) == kPagePrefix || u.rfind("about:", 0) == 0 || u.rfind("blob:", 0) == 0 ||
                               u.rfind("data:", 0) == 0 || u.rfind("vesk-asset://localhost/", 0) == 0;
                     if (!ok) {
                       webkit_policy_decision_ignore(d);
                       return TRUE;
                     }
                     return FALSE;
                   }),
                   this);
  // A frame may show data: or blob: documents, the top level only our page: anything else is sent back.
  g_signal_connect(view, "load-changed", to_cb([](WebKitWebView* v, WebKitLoadEvent ev, gpointer) {
                     if (ev != WEBKIT_LOAD_COMMITTED) return;
                     const char* uri = webkit_web_view_get_uri(v);
                     if (!uri || std::string_view(uri).substr(0, kPagePrefix.size()) != kPagePrefix) {
                       webkit_web_view_stop_loading(v);
                       webkit_web_view_load_uri(v, "vesk://localhost/index.html");
                     }
                   }),
                   nullptr);
  // A page whose process died can no longer answer a close request: the window closes as usual again.
  g_signal_connect(view, "web-process-terminated",
                   to_cb([](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer self) {
                     auto* app = static_cast<GtkApp*>(self);
                     if (const Window* w = app->find_by_view(v)) app->set_page_listening(w->label, "close-requested", false);
                   }),
                   this);
  g_signal_connect(view, "create", to_cb([](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(view, "close", to_cb([](WebKitWebView* v, gpointer) {
                     if (GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(v)); GTK_IS_WINDOW(top)) {
                       gtk_widget_destroy(top);
                     }
                   }),
                   nullptr);

  g_object_set_data(G_OBJECT(view), "vesk-app", this);
  connect_file_drops(view);

  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  auto [it, inserted] = windows_.insert_or_assign(win_spec.label, Window{win_spec.label, win, view});
  auto* label_copy = g_strdup(win_spec.label.c_str());
  g_object_set_data_full(G_OBJECT(win), "vesk-label", label_copy, g_free);
  g_signal_connect(win, "destroy", to_cb([](GtkWidget* w, gpointer self) {
                     auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "vesk-label"));
                     static_cast<GtkApp*>(self)->on_window_destroyed(label ? label : "");
                   }),
                   this);
  g_signal_connect(win, "delete-event", to_cb([](GtkWidget* w, GdkEvent*, gpointer self) -> gboolean {
                     auto* app = static_cast<GtkApp*>(self);
                     auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "vesk-label"));
                     std::string l = label ? label : "";
                     if (app->window_event_handler) app->window_event_handler(l, WindowEvent::CloseRequested);
                     // Held back only for a page that listens and may destroy its own window afterwards.
                     if (app->page_listening(l, "close-requested") &&
                         (!app->operation_judge || app->operation_judge("plugin:window|destroy", l))) {
                       app->emit_to(l, "close-requested", nullptr);
                       return TRUE;
                     }
                     return FALSE;
                   }),
                   this);
  if (view_created_hook) view_created_hook(view);
  std::string url = std::string(kPagePrefix) + win_spec.url;
  webkit_web_view_load_uri(view, url.c_str());
  if (show && win_spec.visible) gtk_widget_show_all(win);
  return &it->second;
}

void GtkApp::set_page_listening(std::string_view label, const std::string& event, bool on) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  if (on) it->second.listened.insert(event);
  else it->second.listened.erase(event);
}

bool GtkApp::page_listening(std::string_view label, const std::string& event) const {
  const Window* w = find(label);
  return w && w->listened.count(event) > 0;
}

void GtkApp::on_window_destroyed(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  windows_.erase(it);
  if (window_event_handler) window_event_handler(label, WindowEvent::Destroyed);
  if (windows_.empty() && running_) gtk_main_quit();
}

base::Result<void> GtkApp::create_window(const WindowSpec& win_spec) {
  if (has_window(win_spec.label)) return base::Error{"a window with the label `" + win_spec.label + "` already exists"};
  make_window(win_spec, true);
  return {};
}

bool GtkApp::window_unminimize(std::string_view label) {
  auto* w = gtk_window(label);
  if (!w) return false;
  gtk_window_deiconify(GTK_WINDOW(w));
  return true;
}
bool GtkApp::window_show(std::string_view label) {
  auto* w = gtk_window(label);
  if (!w) return false;
  gtk_widget_show_all(w);
  return true;
}
bool GtkApp::window_focus(std::string_view label) {
  auto* w = gtk_window(label);
  if (!w) return false;
  gtk_window_present(GTK_WINDOW(w));
  return true;
}
bool GtkApp::window_set_title(std::string_view label, std::string_view title) {
  auto* w = gtk_window(label);
  if (!w) return false;
  gtk_window_set_title(GTK_WINDOW(w), std::string(title).c_str());
  return true;
}
bool GtkApp::window_set_decorations(std::string_view label, bool on) {
  auto* w = gtk_window(label);
  if (!w) return false;
  gtk_window_set_decorated(GTK_WINDOW(w), on);
  return true;
}
bool GtkApp::window_set_dark(std::string_view label, bool dark) {
  if (!has_window(label)) return false;
  // GTK keeps one theme preference for the whole process; every window follows it.
  if (GtkSettings* s = gtk_settings_get_default()) {
    g_object_set(s, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  }
  return true;
}
base::Result<void> GtkApp::window_close(std::string_view label) {
  auto* w = gtk_window(label);
  if (!w) return {};
  gtk_window_close(GTK_WINDOW(w));
  return {};
}

void GtkApp::exit(int code) {
  exit_code_ = code;
  if (running_) gtk_main_quit();
}

bool GtkApp::run_script(WebKitWebView* view, const std::string& script) {
  if (!view) return false;
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return true;
}

static std::string event_script(std::string_view event, const json& payload) {
  auto dump = [](const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); };
  return "window.__VESK_IPC__&&window.__VESK_IPC__.event(" + dump(json(std::string(event))) + "," + dump(payload) +
         ");";
}

bool GtkApp::emit(std::string_view event, const json& payload) {
  auto script = event_script(event, payload);
  bool ok = true;
  for (const auto& [_, w] : windows_) ok = run_script(w.view, script) && ok;
  return ok;
}

bool GtkApp::emit_to(std::string_view window, std::string_view event, const json& payload) {
  return run_script(web_view(window), event_script(event, payload));
}

void GtkApp::handle_page_request(WebKitURISchemeRequest* req) {
  const char* path = webkit_uri_scheme_request_get_path(req);
  auto decoded = percent_decode(path ? path : "/");
  AssetData asset = decoded ? load_embedded_asset(*decoded) : AssetData{};
  if (!asset.bytes) {
    finish_bytes(req, 404, "text/plain; charset=utf-8", "not found", {});
    return;
  }
  // The page's bytes live for the process; the stream borrows them.
  auto keep = new std::shared_ptr<const std::string>(asset.bytes);
  GBytes* bytes = g_bytes_new_with_free_func(asset.bytes->data(), asset.bytes->size(),
                                             [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); },
                                             keep);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  gint64 len = static_cast<gint64>(g_bytes_get_size(bytes));
  g_bytes_unref(bytes);
  std::string mime = asset.mime;
  if (mime.rfind("text/", 0) == 0 || mime == "application/json") mime += "; charset=utf-8";
  finish_stream(req, 200, mime, stream, len, {{"Cache-Control", "no-cache"}});
  g_object_unref(stream);
}

static bool from_our_page(WebKitURISchemeRequest* req, bool from_our_window, bool origin_required) {
  auto origin = header(req, "Origin");
  auto referer = header(req, "Referer");
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  GateRequest g;
  g.from_our_window = from_our_window;
  if (uri) g.view_uri = uri;
  if (origin) g.origin = *origin;
  if (referer) g.referer = *referer;
  g.origin_required = origin_required;
  return page_request_allowed(g);
}

void GtkApp::handle_ipc_request(WebKitURISchemeRequest* req) {
  const Window* w = find_by_view(webkit_uri_scheme_request_get_web_view(req));
  if (!from_our_page(req, w != nullptr, true)) {
    finish_bytes(req, 403, "text/plain; charset=utf-8", "refused: not the application's own page", cors_headers());
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  if (!method || std::strcmp(method, "POST") != 0) {
    finish_bytes(req, 405, "text/plain; charset=utf-8", "commands are called with POST", cors_headers());
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(req);
  auto name = percent_decode(path && *path == '/' ? path + 1 : "");
  if (!name) {
    finish_bytes(req, 400, "text/plain; charset=utf-8", "malformed command name", cors_headers());
    return;
  }
  std::string content_type = header(req, "Content-Type").value_or(std::string("application/json"));
  std::string label = w->label;
  GInputStream* body = webkit_uri_scheme_request_get_http_body(req);
  g_object_ref(req);
  auto on_body = [this, name = *name, content_type, label](WebKitURISchemeRequest* r, std::optional<std::string> b) {
    if (!b) {
      finish_bytes(r, 413, "text/plain; charset=utf-8", "request body too large or unreadable", cors_headers());
      return;
    }
    g_object_ref(r);
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto respond = [this, r, answered](Answer a) {
      if (answered->exchange(true)) return;
      post_main([r, a = std::move(a)]() mutable {
        switch (a.kind) {
          case Answer::Kind::Json:
            finish_bytes(r, 200, "application/json", std::move(a.body), cors_headers());
            break;
          case Answer::Kind::Raw:
            finish_bytes(r, 200, "application/octet-stream", std::move(a.body), cors_headers());
            break;
          case Answer::Kind::Error:
            finish_bytes(r, 400, "text/plain; charset=utf-8", std::move(a.body), cors_headers());
            break;
        }
        g_object_unref(r);
      });
    };
    dispatch(PageCall{name, content_type, std::move(*b), label, std::move(respond)});
  };
  if (!body) {
    on_body(req, std::string());
    g_object_unref(req);
    return;
  }
  auto* reader = new BodyReader{req, body, {}, on_body};
  reader->next();
}

void GtkApp::dispatch(PageCall call) {
  if (call.name.rfind("plugin:", 0) == 0) {
    auto it = operations_.find(call.name);
    if (it == operations_.end()) {
      call.respond(Answer::of_error(call.name + " not allowed. Command not found"));
      return;
    }
    if (operation_judge && !operation_judge(call.name, call.window)) {
      call.respond(Answer::of_error(call.name + " not allowed on window \"" + call.window + "\""));
      return;
    }
    it->second(*this, std::move(call));
    return;
  }
  auto respond = call.respond;
  std::string name = call.name;
  if (!command_handler || !command_handler(std::move(call))) {
    respond(Answer::of_error("Command " + name + " not found"));
  }
}

void GtkApp::handle_asset_request(WebKitURISchemeRequest* req) {
  if (!from_our_page(req, find_by_view(webkit_uri_scheme_request_get_web_view(req)) != nullptr, false)) {
    finish_bytes(req, 403, "text/plain; charset=utf-8", "refused: not the application's own page", cors_headers());
    return;
  }
  const char* raw = webkit_uri_scheme_request_get_path(req);
  auto path = percent_decode(raw ? raw : "");
  if (!path || !scope_.allows(*path)) {
    finish_bytes(req, 403, "text/plain; charset=utf-8", "outside the asset scope", cors_headers());
    return;
  }
  auto range_header = header(req, "Range");
  g_object_ref(req);
  run_blocking([this, req, p = *path, range_header] {
    struct Served {
      int status = 200;
      std::string mime;
      std::string body;       // small answers and closed ranges
      GInputStream* stream = nullptr;  // whole files and open-ended ranges
      gint64 length = 0;
      Headers headers;
    };
    auto s = std::make_shared<Served>();
    s->headers = cors_headers();
    // Ranged readers (pdf.js, media) read these from a cross-origin answer.
    s->headers.emplace_back("Access-Control-Expose-Headers", "Accept-Ranges, Content-Range, Content-Length");
    s->headers.emplace_back("Accept-Ranges", "bytes");
    s->headers.emplace_back("Cache-Control", "no-store");
    s->mime = std::string(mime_for_path(p));
    platform::ReadableFile file(p);
    if (!file.ok()) {
      s->status = file.error() == EACCES ? 403 : 404;
      s->mime = "text/plain; charset=utf-8";
      s->body = file.not_regular() ? std::string(platform::kNotRegularText) : std::strerror(file.error());
    } else {
      std::uint64_t size = file.size();
      auto r = parse_range(range_header, size);
      if (r.kind == RangeAnswer::Kind::Unsatisfiable) {
        s->status = 416;
        s->headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      } else {
        std::uint64_t first = r.kind == RangeAnswer::Kind::Partial ? r.range.first : 0;
        std::uint64_t last = r.kind == RangeAnswer::Kind::Partial ? r.range.last : (size ? size - 1 : 0);
        std::uint64_t len = size == 0 ? 0 : last - first + 1;
        if (r.kind == RangeAnswer::Kind::Partial) {
          s->status = 206;
          s->headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                                       "/" + std::to_string(size));
        }
        // Up to 64 MiB is read here on the pool and handed over from memory, which WebKit takes faster than
        // a file stream; larger answers to the end of the file stream from the file itself.
        constexpr std::uint64_t kInMemory = 64ull << 20;
        if ((last + 1 == size || size == 0) && len > kInMemory) {
          if (first > 0) ::lseek(file.fd(), static_cast<off_t>(first), SEEK_SET);
          s->stream = g_unix_input_stream_new(file.release(), TRUE);
          s->length = static_cast<gint64>(len);
        } else {
          (void)file.read_at(first, static_cast<std::size_t>(len), s->body);
        }
      }
    }
    post_main([req, s] {
      if (s->stream) {
        finish_stream(req, s->status, s->mime, s->stream, s->length, s->headers);
        g_object_unref(s->stream);
      } else {
        finish_bytes(req, s->status, s->mime, std::move(s->body), s->headers);
      }
      g_object_unref(req);
    });
  });
}

int GtkApp::run(const std::vector<WindowSpec>& start_windows, const std::function<base::Result<void>()>& setup) {
  for (const auto& win_spec : start_windows) make_window(win_spec, false);
  if (setup) {
    auto r = setup();
    if (!r.ok()) {
      std::cerr << "Failed to setup app: error encountered during setup hook: " << r.error() << "\n";
      return 101;
    }
  }
  for (const auto& [_, w] : windows_) gtk_widget_show_all(w.window);
  running_ = true;
  gtk_main();
  running_ = false;
  return exit_code_;
}

}  // namespace vesk::shell
