/*
 * Runs the GTK main loop and the web view windows in it, with a thread pool beside them for
 * blocking work. Windows live in windows_ under their label: make_window adds an entry, the GTK
 * "destroy" signal removes it, and the last removal ends the loop. GTK and WebKit must be called
 * on the main thread, so a pool job reaches them through post_main. Events go to a page as
 * scripts; a close request goes the same way, but is tracked by a ticket and a timer so that a
 * hung page cannot keep its window.
 */
#include "shell/gtk_app.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <iostream>

#include "shell/drops.h"
#include "shell/gate.h"
#include "shell/gsignal.h"

namespace vesk::shell {

namespace {

// Boxes a std::function on the heap so that it can pass through GLib's gpointer. Each box is freed
// exactly once: by free_fn for idle sources, by run_pool itself for pool jobs.
struct Fn {
  std::function<void()> fn;
};

gboolean run_idle(gpointer data) {
  static_cast<Fn*>(data)->fn();
  return G_SOURCE_REMOVE;
}
void free_fn(gpointer data) { delete static_cast<Fn*>(data); }
// A job must not throw: the exception would skip the delete and unwind into GLib's C code.
void run_pool(gpointer data, gpointer) {
  auto* f = static_cast<Fn*>(data);
  f->fn();
  delete f;
}

}  // namespace

static std::string event_script(std::string_view event, const json& payload);

// scope_ is built from opts_, so opts_ has to be declared before it in the class. The context has
// to be fully set up here, before make_window creates the first view from it.
GtkApp::GtkApp(AppOptions opts)
    : opts_(std::move(opts)), scope_(opts_.asset_scope, g_get_home_dir() ? g_get_home_dir() : "") {
  WebKitWebsiteDataManager* dm = webkit_website_data_manager_new(
      "base-data-directory", opts_.data_dir.c_str(), "base-cache-directory", opts_.cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(dm);
  // The context holds its own reference to the data manager.
  g_object_unref(dm);
  // WebKit wants the sandbox and its extra paths set before the first web process starts. TRUE in
  // the loop below makes each folder read-only.
  webkit_web_context_set_sandbox_enabled(context_, TRUE);
  for (const auto& folder : opts_.sandbox_read_only) {
    webkit_web_context_add_path_to_sandbox(context_, folder.c_str(), TRUE);
  }
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  register_schemes();

  if (opts_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started",
                     to_cb([](WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr) {
                       auto* self = static_cast<GtkApp*>(self_ptr);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, self->opts_.app_name.c_str());
                       unsigned maj = 0, min = 0, mic = 0;
                       // Parts that are missing from the version keep their zeros: "1.4" gives 1,
                       // 4, 0.
                       std::sscanf(self->opts_.version.c_str(), "%u.%u.%u", &maj, &min, &mic);
                       webkit_application_info_set_version(info, maj, min, mic);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       // The automation session is given the existing "main" view instead of a new
                       // one. WebKit accepts only a view built with is-controlled-by-automation,
                       // which make_window sets from the same option.
                       g_signal_connect(session, "create-web-view",
                                        to_cb([](WebKitAutomationSession*, gpointer p) -> WebKitWebView* {
                                          auto* app = static_cast<GtkApp*>(p);
                                          return app->web_view("main");
                                        }),
                                        self_ptr);
                     }),
                     this);
  }
  // Jobs may block, so small machines get more threads than cores: 2 cores give 4 threads, 16
  // cores give 16. Further jobs wait in the pool's queue.
  unsigned threads = std::max(4u, g_get_num_processors());
  pool_ = g_thread_pool_new(&run_pool, nullptr, static_cast<gint>(threads), FALSE, nullptr);
}

GtkApp::~GtkApp() {
  if (pool_) g_thread_pool_free(pool_, TRUE, FALSE);
  if (context_) g_object_unref(context_);
}

// Registering a name again replaces its earlier operation.
void GtkApp::register_operation(std::string name, ShellOperation op) { operations_[std::move(name)] = std::move(op); }


void GtkApp::run_blocking(std::function<void()> fn) { g_thread_pool_push(pool_, new Fn{std::move(fn)}, nullptr); }

// May be called from any thread. The function runs in a later turn of the main loop, even when
// posted from the main thread, and at default priority, so redraws do not hold it back as they
// would a normal idle source. GLib calls free_fn once the source is removed, whether or not it
// ran.
void GtkApp::post_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_idle, new Fn{std::move(fn)}, &free_fn);
}

// The pointer leads into windows_ and is dead once that window is destroyed; do not keep it across
// calls that may close windows.
const GtkApp::Window* GtkApp::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

// WebKit's signals bring only the view, so this is their way back to the label.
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

// Builds the window, connects its handlers and only then starts the load, so that no load signal
// is missed. The label must be free: insert_or_assign would overwrite the entry of a living
// window, which could then no longer be found. create_window checks this first. With show false
// the window stays hidden until run shows it.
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

  // Both properties can be set only at construction, hence g_object_new.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                            "is-controlled-by-automation", opts_.automation ? TRUE : FALSE, nullptr));
  WebKitSettings* st = webkit_web_view_get_settings(view);
  webkit_settings_set_user_agent(st, opts_.user_agent.c_str());
  webkit_settings_set_javascript_can_access_clipboard(st, TRUE);
  webkit_settings_set_enable_developer_extras(st, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(st, FALSE);
  webkit_settings_set_enable_page_cache(st, FALSE);
  // Starts without compositing; window_set_composited switches it on when asked.
  if (opts_.composite_when_asked) {
    webkit_settings_set_hardware_acceleration_policy(st, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  // Only our own page may be shown at the top; documents with scripts live in sandboxed frames.
  g_signal_connect(view, "decide-policy",
                   to_cb([](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) -> gboolean {
                     // Covers window.open and links with a new-window target. The "create" handler
                     // below returns no view either.
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       webkit_policy_decision_ignore(d);
                       return TRUE;
                     }
                     // FALSE leaves the other decisions, such as those about responses, to
                     // WebKit's default.
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                     auto* nav = webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(d));
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
                     std::string_view u = uri ? uri : "";
                     // rfind with position 0 is a prefix test. This signal also comes for frames,
                     // so "data:" and "blob:" have to pass here; the load-changed handler keeps
                     // them from the top level. A null URI became an empty string and is refused.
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
  g_signal_connect(view, "load-changed", to_cb([](WebKitWebView* v, WebKitLoadEvent ev, gpointer self) {
                     // A page that starts loading has subscribed to nothing yet; what the one before it
                     // asked for no longer holds (events that carry their data go only to a listening page).
                     if (ev == WEBKIT_LOAD_STARTED) {
                       auto* app = static_cast<GtkApp*>(self);
                       if (const Window* w = app->find_by_view(v)) {
                         app->forget_page_listening(w->label);
                         // Nor does its wish to composite: the new page asks again if it draws with WebGL.
                         app->window_set_composited(w->label, false);
                       }
                       return;
                     }
                     // From the commit on, the view's URI is that of the document really shown,
                     // after any redirects.
                     if (ev != WEBKIT_LOAD_COMMITTED) return;
                     const char* uri = webkit_web_view_get_uri(v);
                     if (!uri || std::string_view(uri).substr(0, kPagePrefix.size()) != kPagePrefix) {
                       webkit_web_view_stop_loading(v);
                       // This address starts with kPagePrefix, so its own commit passes the check
                       // and the reload does not repeat.
                       webkit_web_view_load_uri(v, "vesk://localhost/index.html");
                     }
                   }),
                   this);
  // A page whose process died can no longer answer a close request: the window closes as usual again.
  g_signal_connect(view, "web-process-terminated",
                   to_cb([](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer self) {
                     auto* app = static_cast<GtkApp*>(self);
                     if (const Window* w = app->find_by_view(v)) app->forget_page_listening(w->label);
                   }),
                   this);
  g_signal_connect(view, "create", to_cb([](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  // A page calling window.close() lands here. Destroying the window sends no delete-event, so no
  // CloseRequested is reported and the page is not asked; on_window_destroyed still runs. The
  // check is needed because gtk_widget_get_toplevel returns the topmost widget even when that is
  // no window.
  g_signal_connect(view, "close", to_cb([](WebKitWebView* v, gpointer) {
                     if (GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(v)); GTK_IS_WINDOW(top)) {
                       gtk_widget_destroy(top);
                     }
                   }),
                   nullptr);

  // A borrowed pointer which the drop handler reads back, so this object must outlive the view.
  g_object_set_data(G_OBJECT(view), "vesk-app", this);
  connect_file_drops(view);

  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  auto [it, inserted] = windows_.insert_or_assign(win_spec.label, Window{win_spec.label, win, view});
  auto* label_copy = g_strdup(win_spec.label.c_str());
  // The window owns this copy of the label and frees it with itself. The signal handlers read it
  // from here, so they do not depend on the entry in windows_.
  g_object_set_data_full(G_OBJECT(win), "vesk-label", label_copy, g_free);
  g_signal_connect(win, "destroy", to_cb([](GtkWidget* w, gpointer self) {
                     auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "vesk-label"));
                     static_cast<GtkApp*>(self)->on_window_destroyed(label ? label : "");
                   }),
                   this);
  // TRUE keeps the window open, FALSE lets GTK destroy it. The program hears CloseRequested in
  // both cases. Without an operation_judge a listening page counts as allowed to destroy its
  // window.
  g_signal_connect(win, "delete-event", to_cb([](GtkWidget* w, GdkEvent*, gpointer self) -> gboolean {
                     auto* app = static_cast<GtkApp*>(self);
                     auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "vesk-label"));
                     std::string l = label ? label : "";
                     if (app->window_event_handler) app->window_event_handler(l, WindowEvent::CloseRequested);
                     // Held back only for a page that listens and may destroy its own window afterwards.
                     if (app->page_listening(l, "close-requested") &&
                         (!app->operation_judge || app->operation_judge("plugin:window|destroy", l))) {
                       app->hand_close_to_page(l);
                       return TRUE;
                     }
                     return FALSE;
                   }),
                   this);
  {
    // The load secret goes to the top-level page only; framed documents never see it.
    json start = page_start_values.is_object() ? page_start_values : json::object();
    // Written after the caller's values, so the same keys in page_start_values cannot replace
    // them.
    start["assetHost"] = grants_.page_host();
    start["assetSecret"] = grants_.secret();
    // The replace handler turns invalid UTF-8 into replacement characters where dump would
    // otherwise throw.
    std::string source = "window.__VESK_START__ = Object.freeze(" +
                         start.dump(-1, ' ', false, json::error_handler_t::replace) + ");";
    // Injected at document start, so the values exist before the page's own scripts run.
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
    webkit_user_script_unref(script);
  }
  // Runs before the load starts, so whatever the hook sets up on the view is in place for the
  // first page.
  if (view_created_hook) view_created_hook(view);
  // The prefix ends in a slash, so win_spec.url is given without a leading one, as in
  // "index.html".
  std::string url = std::string(kPagePrefix) + win_spec.url;
  webkit_web_view_load_uri(view, url.c_str());
  if (show && win_spec.visible) gtk_widget_show_all(win);
  return &it->second;
}

// Records which events the page subscribed to. The delete-event handler looks for
// "close-requested" here to decide whether the page may hold its window. An unknown label is
// ignored.
void GtkApp::set_page_listening(std::string_view label, const std::string& event, bool on) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  if (on) it->second.listened.insert(event);
  else it->second.listened.erase(event);
}

void GtkApp::forget_page_listening(std::string_view label) {
  if (auto it = windows_.find(label); it != windows_.end()) it->second.listened.clear();
}

bool GtkApp::page_listening(std::string_view label, const std::string& event) const {
  const Window* w = find(label);
  return w && w->listened.count(event) > 0;
}

// Sends the close request to the page and starts the clock on it. The script's completion marks
// the ticket as taken; the timer destroys the window if that has not happened. Say ticket 1 goes
// out at 0 s and ticket 2 at 2 s, and the page takes both at 3 s: the timers at 5 s and 7 s then
// find nothing to do.
void GtkApp::hand_close_to_page(const std::string& label) {
  WebKitWebView* view = web_view(label);
  if (!view) return;
  struct Ticket {
    // Expires together with alive_, that is with the application. Both callbacks can fire after
    // that, so app may be used only once this has been checked.
    std::weak_ptr<int> alive;
    GtkApp* app;
    std::string label;
    std::uint64_t number;
  };
  const std::uint64_t number = close_watch_.requested(label);
  // The page has taken the request once its event has run there, whatever it then decides (the user may keep
  // the window for unsaved work). A script that never runs is a page that cannot decide.
  auto* taken = new Ticket{alive_, this, label, number};
  std::string script = event_script("close-requested", nullptr);
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Owns the ticket from here on, so every way out of the callback frees it.
        std::unique_ptr<Ticket> t(static_cast<Ticket*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        // A script that threw still ran in the page; a page that died or was torn down did not take it.
        bool ran = !error || g_error_matches(error, WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_SCRIPT_FAILED);
        if (error) g_error_free(error);
        if (ran && !t->alive.expired()) t->app->close_watch_.taken(t->label, t->number);
      },
      taken);
  // A second ticket with the same number: script and timer finish in either order, and each frees
  // its own.
  auto* timer = new Ticket{alive_, this, label, number};
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kCloseAnswerMs,
      [](gpointer data) -> gboolean {
        auto* t = static_cast<Ticket*>(data);
        // Nothing to do when the application is gone or the page took the request in time.
        if (t->alive.expired() || !t->app->close_watch_.expired(t->label, t->number)) return G_SOURCE_REMOVE;
        if (GtkWidget* w = t->app->gtk_window(t->label)) {
          std::cerr << "the page of window " << t->label << " did not take its close request; closing it\n";
          // Destroys directly; gtk_window_close would send another delete-event and ask the hung
          // page again.
          gtk_widget_destroy(w);
        }
        return G_SOURCE_REMOVE;
      },
      timer, [](gpointer data) { delete static_cast<Ticket*>(data); });
}

// The label is used after the entry is erased, so it must not refer to the label inside that
// entry; the "destroy" handler passes a temporary string. A repeated call finds no entry and stops
// early.
void GtkApp::on_window_destroyed(const std::string& label) {
  close_watch_.forget(label);
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  windows_.erase(it);
  // Called after the erase, so the handler no longer sees this window, and before the empty check,
  // so a window it opens keeps the loop running.
  if (window_event_handler) window_event_handler(label, WindowEvent::Destroyed);
  if (windows_.empty() && running_) gtk_main_quit();
}

base::Result<void> GtkApp::create_window(const WindowSpec& win_spec) {
  if (has_window(win_spec.label)) return base::Error{"a window with the label `" + win_spec.label + "` already exists"};
  make_window(win_spec, true);
  return {};
}

// Like the window calls below that return bool, gives false when there is no window with this
// label.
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
  // GTK needs a terminated string, which a string_view does not promise.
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
// Works only with composite_when_asked; otherwise the policy is left alone and the answer is
// false. The load-changed handler calls it with false for each new page.
bool GtkApp::window_set_composited(std::string_view label, bool on) {
  auto* view = web_view(label);
  if (!view || !opts_.composite_when_asked) return false;
  WebKitSettings* st = webkit_web_view_get_settings(view);
  auto policy = on ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  if (webkit_settings_get_hardware_acceleration_policy(st) != policy) webkit_settings_set_hardware_acceleration_policy(st, policy);
  return true;
}
// Closes by way of the delete-event, so a listening page may still hold the window: success does
// not mean that it is gone. An unknown label also counts as success.
base::Result<void> GtkApp::window_close(std::string_view label) {
  auto* w = gtk_window(label);
  if (!w) return {};
  gtk_window_close(GTK_WINDOW(w));
  return {};
}

// Sets the value that run returns once the loop has ended. gtk_main_quit is valid only while a
// loop runs.
void GtkApp::exit(int code) {
  exit_code_ = code;
  if (running_) gtk_main_quit();
}

// Does not wait for the script or learn its outcome; true means only that there was a view to hand
// it to.
bool GtkApp::run_script(WebKitWebView* view, const std::string& script) {
  if (!view) return false;
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return true;
}

// Name and payload are written as JSON, which quotes and escapes them for the script: event
// "ready" with payload null ends in .event("ready",null);. The && makes the script do nothing on a
// page that has no __VESK_IPC__ yet.
static std::string event_script(std::string_view event, const json& payload) {
  auto dump = [](const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); };
  return "window.__VESK_IPC__&&window.__VESK_IPC__.event(" + dump(json(std::string(event))) + "," + dump(payload) +
         ");";
}

bool GtkApp::emit(std::string_view event, const json& payload) {
  auto script = event_script(event, payload);
  bool ok = true;
  // run_script stands before ok in the &&, so a failure at one window does not keep the event from
  // the rest. Without windows the result is true.
  for (const auto& [_, w] : windows_) ok = run_script(w.view, script) && ok;
  return ok;
}

// For an unknown label web_view gives null, and run_script turns that into false.
bool GtkApp::emit_to(std::string_view window, std::string_view event, const json& payload) {
  return run_script(web_view(window), event_script(event, payload));
}

// Creates the start windows hidden, so that setup can already find them by label. When setup
// fails, the loop never starts and the result is 101.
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
  // Set before gtk_main so that exit and the last window's destruction can end the loop from
  // inside it.
  running_ = true;
  gtk_main();
  running_ = false;
  return exit_code_;
}

}  // namespace vesk::shell
