#include "app/run.h"

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>

#include "app/capabilities.h"
#include "app/command_table.h"
#include "app/config.h"
#include "app/settings.h"
#include "services/proxies/proxies.h"
#include "services/updates/updates.h"
#include "app/startup.h"
#include "platform/hand_over.h"
#include "platform/paths.h"
#include "platform/rendering.h"
#include "services/office_package/office_package.h"
#include "shell/gtk_app.h"
#include "shell/media/environment.h"
#include "shell/permissions.h"
#include "shell/plugins.h"
#include "shell/single_instance.h"

namespace vesk::app {

namespace {

// The context is built on a thread of its own with an 8 MiB stack, like every start of this program.
std::optional<AppContext> build_context_on_big_stack() {
  struct Job {
    std::optional<AppContext> ctx;
    bool failed = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  pthread_t th;
  auto body = +[](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    try {
      j->ctx = build_app_context();
    } catch (...) {
      j->failed = true;
    }
    return nullptr;
  };
  int rc = pthread_create(&th, &attr, body, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::cerr << "unable to create thread with 8MiB stack: " << std::strerror(rc) << "\n";
    std::abort();
  }
  pthread_setname_np(th, "vesk-context");
  pthread_join(th, nullptr);
  if (job.failed) return std::nullopt;
  return std::move(job.ctx);
}

std::filesystem::path xdg_dir(const char* var, const char* fallback) {
  if (const char* v = std::getenv(var); v && *v == '/') return v;
  auto home = platform::home_dir();
  return (home.ok() ? *home : std::filesystem::path("/tmp")) / fallback;
}

}  // namespace

int run(int argc, char** argv, const RunOptions& options) {
  std::vector<std::string> args(argv, argv + argc);
  bool automation = false;
  for (std::size_t i = 1; i < args.size(); ++i) automation = automation || args[i] == "--automation";

  auto ctx = build_context_on_big_stack();
  if (!ctx) {
    std::cerr << "creating the generated application context panicked\n";
    return 101;
  }
  // Compiled-in data: a set that grants what the shell does not offer is a build fault and ends start-up.
  auto permissions = std::make_shared<const shell::PermissionLayer>(resolve_allow_list());

  // Single instance: a later start hands over its arguments and ends.
  std::unique_ptr<shell::SingleInstance> instance;
  std::vector<shell::HandOver> early;
  std::function<void(shell::HandOver)> on_second = [&early](shell::HandOver h) { early.push_back(std::move(h)); };
  {
    auto socket = platform::instance_socket_path(ctx->config.identifier);
    if (socket.ok()) {
      instance = std::make_unique<shell::SingleInstance>(*socket);
      std::error_code ec;
      auto cwd = std::filesystem::current_path(ec);
      auto role = instance->acquire({args, ec ? std::string() : cwd.string()},
                                    [&on_second](shell::HandOver h) { on_second(std::move(h)); });
      if (role.ok() && *role == shell::SingleInstance::Role::HandedOver) return 0;
      if (!role.ok()) std::cerr << "single instance unavailable: " << role.error() << "\n";
    }
  }

  auto data_root = platform::app_data_dir(ctx->config.identifier);
  shell::AppOptions opts;
  opts.app_name = ctx->config.product_name;
  opts.version = ctx->config.version;
  opts.identifier = ctx->config.identifier;
  opts.user_agent = ctx->config.windows.front().user_agent;
  opts.asset_scope = ctx->config.asset_scope;
  opts.automation = automation;
  opts.data_dir = (data_root.ok() ? *data_root : std::filesystem::path("/tmp") / ctx->config.identifier) / "webview";
  opts.cache_dir = xdg_dir("XDG_CACHE_HOME", ".cache") / ctx->config.identifier;

  // GStreamer and WebKit read these as they start, in this process and in the web process it spawns.
  const char* home = g_get_home_dir();  // as the asset scheme reads "$HOME"
  auto media = shell::media::prepare_media_playback(
      ctx->config.asset_scope, home ? home : "", platform::executable_dir() / "gstreamer",
      {g_get_user_runtime_dir(), g_get_user_cache_dir(), g_get_user_data_dir(), g_get_user_config_dir(),
       opts.data_dir.string(), opts.cache_dir.string()});
  opts.sandbox_read_only = media.sandbox_paths;
  // Without a GPU, Skia's CPU painter draws pages far sooner than GL in software (platform/rendering.h).
  platform::prefer_cpu_painting_without_gpu();
  // And without one, pages paint straight into their windows unless they ask to composite (WebGL views).
  opts.composite_when_asked = platform::page_compositing_here() == platform::PageCompositing::WhenAsked;

  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "cannot open the display\n";
    return 1;
  }

  shell::GtkApp app(std::move(opts));
  // The queues exist before any hand-over is handled, early ones included.
  app.state().manage(std::make_shared<PendingOpen>());
  app.state().manage(std::make_shared<RejectedOpens>());
  app.state().manage(std::make_shared<proxies::ProbeUrl>(
      proxies::ProbeUrl{proxies::updater_probe_url(ctx->config.updater_endpoints)}));
  {
    auto updater = std::make_shared<updates::UpdaterState>();
    updater->config.endpoints = ctx->config.updater_endpoints;
    updater->config.pubkey = ctx->config.updater_pubkey;
    updater->config.current_version = ctx->config.version;
    if (apply_update_test_feed(updater->config, read_env)) std::cerr << "updates: the loopback test feed is in use\n";
    app.state().manage(updater);
  }
  on_second = [&app](shell::HandOver h) { handle_second_instance(app, h.args, h.cwd); };
  for (auto& h : early) handle_second_instance(app, h.args, h.cwd);

  app.window_event_handler = [&app](const std::string& label, shell::WindowEvent ev) {
    on_window_event(app, label, ev);
  };
  // Before the first window: a web view made earlier would not know the scheme.
  if (auto office = app.register_scheme("office", office_package::handle_office_protocol); !office.ok()) {
    std::cerr << office.error() << "\n";
    return 1;
  }
  shell::register_plugins(app, args);
  // The command scheme lets only our own page through, so every call judged here comes from it.
  app.operation_judge = [permissions](const std::string& op, const std::string& window) {
    return permissions->judge(op, shell::Caller::own_page(window)).has_value();
  };
  app.command_handler = [&app](shell::PageCall call) {
    return dispatch_command(app, shell::CommandCall{std::move(call.name), std::move(call.content_type),
                                             std::move(call.body), std::move(call.window), std::move(call.respond)});
  };
  app.page_start_values = page_start_values(app);
  app.page_start_values["mediaKey"] = media.key;
  app.page_start_values["telemetryUrl"] = telemetry_collector_url(read_env);
  if (home && *home == '/') app.page_start_values["homeDir"] = home;
  app.page_start_values["cliDir"] = (platform::executable_dir() / "vesk-cli").string();
  if (options.before_loop) options.before_loop(app);

  StartupInfo info{args, ctx->config.product_name, ctx->config.version};
  return app.run({main_window_spec(ctx->config)}, [&app, &info] { return setup_app(app, info); });
}

}  // namespace vesk::app
