// The three schemes of a Vesk window: the page's own files (vesk:), page calls (vesk-ipc:) and local files
// for the page (vesk-asset:), and those that services register (office:). Only our own page in one of our
// windows gets an answer from any of them.
#include "shell/gtk_app.h"

#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/file_reader.h"
#include "shell/byte_stream.h"
#include "shell/embedded_assets.h"
#include "shell/gate.h"
#include "shell/load_grant.h"

namespace vesk::shell {

namespace {

constexpr std::size_t kMaxBody = std::size_t{1} << 30;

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
    case 500: return "Internal Server Error";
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
  gint64 len = static_cast<gint64>(body.size());
  GInputStream* stream = byte_stream_new(std::make_shared<const std::string>(std::move(body)));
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

// Reads a request body to its end on the main loop without blocking it, straight into one buffer that
// grows by doubling without copying what it holds: the body is never copied after the stream hands it
// over, and each read asks for all the room there is, so a large body takes few trips through the loop.
struct BodyReader {
  static constexpr std::size_t kFirstRoom = std::size_t{1} << 20;

  WebKitURISchemeRequest* req;
  GInputStream* stream;
  platform::ByteBuffer data;
  std::function<void(WebKitURISchemeRequest*, std::optional<RequestBody>)> done;

  void next() {
    if (data.capacity() == data.size()) data.reserve(std::max(kFirstRoom, data.capacity() * 2));
    std::size_t room = std::min(data.capacity() - data.size(), kMaxBody + 1 - data.size());
    g_input_stream_read_async(stream, data.data() + data.size(), room, G_PRIORITY_DEFAULT, nullptr,
                              &BodyReader::on_read, this);
  }
  static void on_read(GObject*, GAsyncResult* res, gpointer self_ptr) {
    auto* self = static_cast<BodyReader*>(self_ptr);
    GError* err = nullptr;
    gssize n = g_input_stream_read_finish(self->stream, res, &err);
    if (n < 0) {
      g_clear_error(&err);
      self->finish(std::nullopt);
      return;
    }
    if (n == 0) {
      self->finish(RequestBody(std::move(self->data)));
      return;
    }
    self->data.set_size(self->data.size() + static_cast<std::size_t>(n));
    if (self->data.size() > kMaxBody) {
      self->finish(std::nullopt);
      return;
    }
    self->next();
  }
  void finish(std::optional<RequestBody> body) {
    done(req, std::move(body));
    g_object_unref(stream);
    g_object_unref(req);
    delete this;
  }
};

bool from_our_page(WebKitURISchemeRequest* req, bool from_our_window, bool origin_required,
                   const LoadGrants* grants = nullptr) {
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
  if (grants && !origin) {
    const char* full = webkit_uri_scheme_request_get_uri(req);
    std::string_view host = url_host(full ? full : "");
    const char* raw = webkit_uri_scheme_request_get_path(req);
    auto path = percent_decode(raw ? raw : "");
    g.page_host = host == grants->page_host();
    g.folder_grant = !g.page_host && path && grants->admits(host, *path);
  }
  return page_request_allowed(g);
}

}  // namespace

struct SchemeGlue {
  static void page(WebKitURISchemeRequest* req, gpointer app) { static_cast<GtkApp*>(app)->handle_page_request(req); }
  static void ipc(WebKitURISchemeRequest* req, gpointer app) { static_cast<GtkApp*>(app)->handle_ipc_request(req); }
  static void asset(WebKitURISchemeRequest* req, gpointer app) {
    static_cast<GtkApp*>(app)->handle_asset_request(req);
  }
  static void custom(WebKitURISchemeRequest* req, gpointer scheme) {
    auto* s = static_cast<GtkApp::CustomScheme*>(scheme);
    s->app->handle_custom_request(req, s->handler);
  }
};

namespace {
void register_secure_cors(WebKitWebContext* context, const char* scheme) {
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(sm, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme);
}
}  // namespace

void GtkApp::register_schemes() {
  for (const char* s : {"vesk", "vesk-ipc", "vesk-asset"}) register_secure_cors(context_, s);
  webkit_web_context_register_uri_scheme(context_, "vesk", &SchemeGlue::page, this, nullptr);
  webkit_web_context_register_uri_scheme(context_, "vesk-ipc", &SchemeGlue::ipc, this, nullptr);
  webkit_web_context_register_uri_scheme(context_, "vesk-asset", &SchemeGlue::asset, this, nullptr);
}

base::Result<void> GtkApp::register_scheme(std::string name, SchemeHandler handler) {
  // A web view made before the scheme exists would treat its URLs as unknown for good.
  if (!windows_.empty()) return base::Error{"scheme " + name + " registered after the first window"};
  static constexpr std::string_view kOwn[] = {"vesk", "vesk-ipc", "vesk-asset"};
  if (name.empty() || custom_schemes_.count(name) ||
      std::find(std::begin(kOwn), std::end(kOwn), name) != std::end(kOwn)) {
    return base::Error{"scheme " + name + " cannot be registered"};
  }
  auto scheme = std::make_unique<CustomScheme>(CustomScheme{this, std::move(handler)});
  register_secure_cors(context_, name.c_str());
  webkit_web_context_register_uri_scheme(context_, name.c_str(), &SchemeGlue::custom, scheme.get(), nullptr);
  custom_schemes_.emplace(std::move(name), std::move(scheme));
  return {};
}

void GtkApp::handle_page_request(WebKitURISchemeRequest* req) {
  const char* path = webkit_uri_scheme_request_get_path(req);
  auto decoded = percent_decode(path ? path : "/");
  AssetData asset = decoded ? load_embedded_asset(*decoded) : AssetData{};
  if (!asset.bytes) {
    finish_bytes(req, 404, "text/plain; charset=utf-8", "not found", {});
    return;
  }
  // The page's bytes live for the process; the stream shares them.
  gint64 len = static_cast<gint64>(asset.bytes->size());
  GInputStream* stream = byte_stream_new(asset.bytes);
  std::string mime = asset.mime;
  if (mime.rfind("text/", 0) == 0 || mime == "application/json") mime += "; charset=utf-8";
  Headers extra{{"Cache-Control", "no-cache"}};
  // The React preview's frame has an opaque origin and imports React from here as CORS module scripts.
  // These files are public library code, so any origin may read them; nothing else of the page is shared.
  if (decoded->rfind(kPreviewModulesPrefix, 0) == 0) extra.emplace_back("Access-Control-Allow-Origin", "*");
  finish_stream(req, 200, mime, stream, len, extra);
  g_object_unref(stream);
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
  auto on_body = [this, name = *name, content_type, label](WebKitURISchemeRequest* r, std::optional<RequestBody> b) {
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
    on_body(req, RequestBody());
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

// Images and media load without an Origin header; a fetch carries one. Either way the requesting view must
// show our page, and a load without an Origin must name the page host or a folder grant that covers it.
bool GtkApp::admit_page_load(WebKitURISchemeRequest* req) {
  if (from_our_page(req, find_by_view(webkit_uri_scheme_request_get_web_view(req)) != nullptr, false, &grants_)) return true;
  finish_bytes(req, 403, "text/plain; charset=utf-8", "refused: not the application's own page", cors_headers());
  return false;
}

void GtkApp::handle_asset_request(WebKitURISchemeRequest* req) {
  if (!admit_page_load(req)) return;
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

void GtkApp::handle_custom_request(WebKitURISchemeRequest* req, const SchemeHandler& handler) {
  if (!admit_page_load(req)) return;
  const Window* w = find_by_view(webkit_uri_scheme_request_get_web_view(req));
  const char* path = webkit_uri_scheme_request_get_path(req);
  SchemeRequest request{path && *path ? path : "/", w ? w->label : std::string()};
  g_object_ref(req);
  // The handler lives as long as the application, which outlives its pool.
  run_blocking([this, req, &handler, request = std::move(request)] {
    auto answer = std::make_shared<SchemeAnswer>(run_scheme_handler(handler, request));
    post_main([req, answer] {
      Headers headers = cors_headers();
      for (auto& h : answer->headers) headers.push_back(std::move(h));
      finish_bytes(req, answer->status, answer->content_type, std::move(answer->body), headers);
      g_object_unref(req);
    });
  });
}

}  // namespace vesk::shell
