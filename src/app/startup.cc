/*
 * Gathers file names from the first command line and from later instances into two queues in the
 * shared state, one for files to open and one for refused names. The page empties them through the
 * take commands, or receives both inside an event when it already listens. The rest builds the
 * menu and runs the quit handshake: a menu event starts a watchdog, and the page's acknowledgement
 * keeps that watchdog from ending the program.
 */
#include "app/startup.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "app/app_menu.h"
#include "base/utf8.h"
#include "services/agent_window/agent_window.h"
#include "services/step/step_cleanup.h"

namespace vesk::app {

namespace fs = std::filesystem;

namespace {
// Read once when a watchdog starts, so a change does not alter a wait already running.
std::atomic<int> g_quit_grace_ms{2000};
}  // namespace

std::vector<std::string> collect_file_args(const std::vector<std::string>& args, std::size_t skip,
                                           const std::optional<fs::path>& base, std::vector<RejectedOpen>* rejected) {
  std::vector<std::string> out;
  for (std::size_t i = skip; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The empty test must come first, as it guards `a[0]`. A file named "-x" can still be opened
    // as "./-x", which begins with a dot.
    if (a.empty() || a[0] == '-') continue;
    std::string candidate = a;
    if (base && !fs::path(a).is_absolute()) candidate = (*base / a).string();
    struct stat st{};
    if (::stat(candidate.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) continue;
    if (!S_ISREG(st.st_mode)) continue;
    // Checked last, so only a regular file that exists is reported as rejected; a mistyped name is
    // dropped silently.
    if (!base::is_utf8(candidate)) {
      if (rejected) rejected->push_back({base::utf8_lossy(candidate), kNotUtf8Reason});
      continue;
    }
    out.push_back(candidate);
  }
  return out;
}

void handle_second_instance(shell::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd) {
  // The names were typed relative to the second instance's folder, so they are resolved there.
  std::optional<fs::path> base;
  // Without an absolute folder `base` stays unset, and relative names are tested against this
  // process's own folder.
  if (!cwd.empty() && fs::path(cwd).is_absolute()) base = fs::path(cwd);
  std::vector<RejectedOpen> rejected;
  auto files = collect_file_args(args, 1, base, &rejected);
  if (files.empty() && rejected.empty()) return;
  auto pending = app.state().get<PendingOpen>();
  auto refused = app.state().get<RejectedOpens>();
  if (pending) pending->append(files);
  if (refused) refused->append(rejected);
  if (pending && refused && app.page_listening("main", "open-pending")) {
    // The main page listens: the files travel in the event itself, everything queued before them too, so
    // the page opens them without asking back.
    shell::json names = shell::json::array();
    for (auto& r : refused->take()) names.push_back({{"name", std::move(r.name)}, {"reason", std::move(r.reason)}});
    app.emit_to("main", "open-pending", {{"paths", pending->take()}, {"rejected", std::move(names)}});
  } else {
    // One event for both: the page asks for what is pending and for what could not be opened.
    app.emit("open-pending", nullptr);
  }
  if (app.has_window("main")) {
    app.window_unminimize("main");
    app.window_show("main");
    app.window_focus("main");
  }
}

void on_window_event(shell::AppHandle& app, const std::string& label, shell::WindowEvent ev) {
  agent_window::agent_window_on_event(app, label, ev);
}

QuitFlags& quit_flags() {
  static QuitFlags flags;
  return flags;
}

void set_quit_grace_ms(int ms) { g_quit_grace_ms = ms; }

void emit_menu_event(shell::AppHandle& app, const std::string& id) { (void)app.emit("menu", id); }

void handle_menu_event(shell::AppHandle& app, const std::string& id) {
  if (id == "quit_app") {
    auto& q = quit_flags();
    // Only the first request starts a watchdog; repeats during the wait just send the menu event
    // again. The old acknowledgement is cleared before that event goes out, so the page's reply to
    // this round cannot be wiped.
    if (!q.pending.exchange(true)) {
      q.acknowledged.store(false);
      std::thread([&app, grace = g_quit_grace_ms.load()] {
        std::this_thread::sleep_for(std::chrono::milliseconds(grace));
        auto& flags = quit_flags();
        bool acked = flags.acknowledged.load();
        flags.pending.store(false);
        // The exit is posted to the main thread rather than called from the watchdog's. After an
        // acknowledgement nothing happens here and quitting is left to the page.
        if (!acked) app.post_main([&app] { app.exit(0); });
      }).detach();
    }
  }
  emit_menu_event(app, id);
}

base::Result<void> setup_app(shell::AppHandle& app, const StartupInfo& info) {
  // The updater has nothing to register until the update service exists.
  step::start_step_temp_cleanup();
  auto menu = build_app_menu(info.app_name, info.version);
  // A menu failure ends set-up before any file is queued.
  if (!menu.ok()) return base::Error{menu.error()};
  app.state().manage(std::make_shared<AppMenu>(std::move(menu).value()));
  // Names typed relative to the folder the program started in are queued joined to it, as a second
  // instance's are: commands take absolute paths only.
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  std::vector<RejectedOpen> rejected;
  auto files = collect_file_args(info.args, 1, ec ? std::nullopt : std::optional<fs::path>(cwd), &rejected);
  if (auto pending = app.state().get<PendingOpen>()) pending->append(files);
  if (auto refused = app.state().get<RejectedOpens>()) refused->append(rejected);
  if (app.has_window("main")) {
    app.window_set_title("main", "Vesk");
    app.window_set_dark("main", false);
    app.window_set_decorations("main", false);
  }
  return {};
}

shell::Answer cmd_take_pending_open(shell::Invocation& inv) {
  auto pending = inv.app().state().get<PendingOpen>();
  shell::json list = shell::json::array();
  if (pending) {
    for (auto& p : pending->take()) list.push_back(std::move(p));
  }
  return shell::Answer::of_json(list);
}

shell::Answer cmd_take_rejected_opens(shell::Invocation& inv) {
  auto refused = inv.app().state().get<RejectedOpens>();
  // The ordered type keeps "name" ahead of "reason" in the answer's text; the default JSON object
  // would sort its keys.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  if (refused) {
    for (auto& r : refused->take()) list.push_back({{"name", std::move(r.name)}, {"reason", std::move(r.reason)}});
  }
  return shell::Answer{shell::Answer::Kind::Json, list.dump()};
}

shell::Answer cmd_quit_ack(shell::Invocation&) {
  // Only sets the flag. The watchdog still sleeps out its full grace time before it reads it and
  // clears `pending`.
  quit_flags().acknowledged.store(true);
  return shell::Answer::of_json(nullptr);
}

}  // namespace vesk::app
