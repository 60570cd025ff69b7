// The application on GTK 3 and WebKitGTK: windows with one web view each, the page, command and asset
// schemes (schemes.cc), files dropped from outside (drops.cc), events into the page and the worker pool.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "shell/app_handle.h"
#include "shell/request_body.h"
#include "shell/asset_scope.h"
#include "shell/load_grant.h"
#include "shell/close_watch.h"
#include "shell/custom_scheme.h"
#include "shell/single_instance.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _GThreadPool GThreadPool;

namespace vesk::shell {

// A page call as the transport hands it over.
struct PageCall {
  std::string name;          // percent-decoded path of the command URL
  std::string content_type;  // of the request body
  RequestBody body;
  std::string window;  // label of the calling window
  std::function<void(Answer)> respond;  // any thread, exactly once
};

// An operation of the shell itself ("plugin:window|minimize"), as opposed to a program command.
using ShellOperation = std::function<void(class GtkApp& app, PageCall call)>;


struct AppOptions {
  std::string app_name;
  std::string version;
  std::string identifier;
  std::string user_agent;
  std::vector<std::string> asset_scope;
  bool automation = false;
  std::filesystem::path data_dir;   // web view storage
  std::filesystem::path cache_dir;  // web view caches
  // Folders the sandboxed web process may read (media plays there, shell/media/environment.h).
  std::vector<std::string> sandbox_read_only;
  // Web views paint their pages without GL compositing until their page asks for it (platform/rendering.h).
  bool composite_when_asked = false;
};

class GtkApp final : public AppHandle {
 public:
  explicit GtkApp(AppOptions opts);
  ~GtkApp() override;

  // Handler of program commands; answers false for a name it does not know.
  std::function<bool(PageCall)> command_handler;
  // Asked before any shell operation runs: (operation, window label). The permission layer plugs in here.
  std::function<bool(const std::string& op, const std::string& window)> operation_judge;
  std::function<void(const std::string& label, WindowEvent ev)> window_event_handler;
  // Called for each web view as it is made (used by benchmarks to watch for the first paint).
  std::function<void(WebKitWebView*)> view_created_hook;
  // Set as `window.__VESK_START__` in every page made afterwards, before its own scripts run (nothing when
  // null): what the page's first frame depends on and the native side already knows, so the first frame is
  // drawn right instead of correcting a guess once a command answers.
  json page_start_values;

  void register_operation(std::string name, ShellOperation op);

  // Adds a scheme of a service ("office"); only before the first window, and only a name not yet taken.
  // Its requests pass the same page gate as the asset scheme and get the same CORS answer headers.
  base::Result<void> register_scheme(std::string name, SchemeHandler handler);

  // Creates the windows of the configuration hidden, runs set-up, shows them, then runs the loop.
  int run(const std::vector<WindowSpec>& start_windows, const std::function<base::Result<void>()>& setup);

  // AppHandle
  bool emit(std::string_view event, const json& payload) override;
  bool emit_to(std::string_view window, std::string_view event, const json& payload) override;
  bool has_window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  base::Result<void> create_window(const WindowSpec& win_spec) override;
  bool window_unminimize(std::string_view label) override;
  bool window_show(std::string_view label) override;
  bool window_focus(std::string_view label) override;
  bool window_set_title(std::string_view label, std::string_view title) override;
  bool window_set_decorations(std::string_view label, bool on) override;
  bool window_set_dark(std::string_view label, bool dark) override;
  bool window_set_composited(std::string_view label, bool on) override;
  base::Result<void> window_close(std::string_view label) override;
  void exit(int code) override;
  void run_blocking(std::function<void()> fn) override;
  void post_main(std::function<void()> fn) override;

  // Native widgets of a window (nullptr when absent).
  GtkWidget* gtk_window(std::string_view label) const;
  WebKitWebView* web_view(std::string_view label) const;
  const AppOptions& options() const { return opts_; }
  const AssetScope& asset_scope() const { return scope_; }

  // The page of a window subscribes to events by name; a subscription to "close-requested" lets the page
  // decide about closing (unsaved work) instead of the window closing at once.
  void set_page_listening(std::string_view label, const std::string& event, bool on);
  bool page_listening(std::string_view label, const std::string& event) const override;
  void forget_page_listening(std::string_view label);

  struct Window {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::set<std::string> listened;
  };

 private:
  friend struct SchemeGlue;
  const Window* find(std::string_view label) const;
  const Window* find_by_view(WebKitWebView* view) const;
  Window* make_window(const WindowSpec& win_spec, bool show);
  void on_window_destroyed(const std::string& label);
  bool run_script(WebKitWebView* view, const std::string& script);
  // Hands a close request of the window to its page, and destroys the window when the page has not taken
  // it within kCloseAnswerMs.
  void hand_close_to_page(const std::string& label);

  // schemes.cc
  void register_schemes();
  void handle_page_request(WebKitURISchemeRequest* req);
  void handle_ipc_request(WebKitURISchemeRequest* req);
  void handle_asset_request(WebKitURISchemeRequest* req);
  void handle_custom_request(WebKitURISchemeRequest* req, const SchemeHandler& handler);
  // Answers 403 and returns false unless the request comes from our own page in one of our windows.
  bool admit_page_load(WebKitURISchemeRequest* req);
  void dispatch(PageCall call);

  AppOptions opts_;
  AssetScope scope_;
  CloseWatch close_watch_;
  // Callbacks that may outlive the application hold a weak reference to this.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  LoadGrants grants_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, Window, std::less<>> windows_;
  std::map<std::string, ShellOperation, std::less<>> operations_;
  struct CustomScheme {
    GtkApp* app;
    SchemeHandler handler;
  };
  std::map<std::string, std::unique_ptr<CustomScheme>, std::less<>> custom_schemes_;
  GThreadPool* pool_ = nullptr;
  int exit_code_ = 0;
  bool running_ = false;
};

}  // namespace vesk::shell
