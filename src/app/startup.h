// Start-up and set-up of the program, the queue of files waiting to be opened, the hand-over from a second
// instance and the quit handshake.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_handle.h"
#include "shell/invocation.h"

namespace vesk::app {

// Files waiting for the page, in arrival order; duplicates kept.
class PendingOpen {
 public:
  void append(const std::vector<std::string>& paths) {
    std::lock_guard lock(mu_);
    list_.insert(list_.end(), paths.begin(), paths.end());
  }
  std::vector<std::string> take() {
    std::vector<std::string> out;
    std::lock_guard lock(mu_);
    out.swap(list_);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> list_;
};

// A file named on a command line that cannot be opened, and why. `name` shows the path as text even when
// it is not valid UTF-8.
struct RejectedOpen {
  std::string name;
  std::string reason;
};

inline constexpr const char* kNotUtf8Reason = "文件名不是有效的 UTF-8，无法打开";

// Files that were named to be opened but cannot be, in arrival order, until the page takes them to tell
// the user.
class RejectedOpens {
 public:
  void append(const std::vector<RejectedOpen>& more) {
    std::lock_guard lock(mu_);
    list_.insert(list_.end(), more.begin(), more.end());
  }
  std::vector<RejectedOpen> take() {
    std::vector<RejectedOpen> out;
    std::lock_guard lock(mu_);
    out.swap(list_);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<RejectedOpen> list_;
};

// The arguments after `skip` that name existing regular files (links followed), in order, as given.
// Arguments that begin with "-" are dropped. A relative argument is tested against `base` when given,
// else against the process's working folder; with `base` it is also queued joined to it. A file whose path
// is not valid UTF-8 cannot reach the page: it is left out and, when `rejected` is given, recorded there.
std::vector<std::string> collect_file_args(const std::vector<std::string>& args, std::size_t skip,
                                           const std::optional<std::filesystem::path>& base = std::nullopt,
                                           std::vector<RejectedOpen>* rejected = nullptr);

// A later `vesk` handed over its argument list (program path first) and its working folder.
void handle_second_instance(shell::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

// Every window event of every window; hands it to the agent window's rules.
void on_window_event(shell::AppHandle& app, const std::string& label, shell::WindowEvent ev);

void handle_menu_event(shell::AppHandle& app, const std::string& id);
void emit_menu_event(shell::AppHandle& app, const std::string& id);

struct QuitFlags {
  std::atomic<bool> pending{false};
  std::atomic<bool> acknowledged{false};
};
QuitFlags& quit_flags();
// How long the watchdog waits for the page's `quit_ack` (tests shorten it).
void set_quit_grace_ms(int ms);

struct StartupInfo {
  std::vector<std::string> args;  // the process's own command line, program path first
  std::string app_name;
  std::string version;
};

// Runs once when the event loop first reports ready; "main" exists but is not shown yet.
base::Result<void> setup_app(shell::AppHandle& app, const StartupInfo& info);

shell::Answer cmd_take_pending_open(shell::Invocation& inv);
// Answers and empties the rejected files: [{"name": ..., "reason": ...}, ...].
shell::Answer cmd_take_rejected_opens(shell::Invocation& inv);
shell::Answer cmd_quit_ack(shell::Invocation& inv);

}  // namespace vesk::app
