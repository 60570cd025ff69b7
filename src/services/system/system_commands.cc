/*
 * Handlers for page calls that open an address, show a file in the file manager or report a fact
 * about the host. The command table finds them by name through `kRows`, hands over the parsed
 * arguments and takes back one `Answer`. The two commands that reach the desktop check their
 * argument first and stop with an error if it fails. No state is kept between calls, so their
 * order does not matter.
 */
#include "services/system/system_commands.h"

#include <sys/stat.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/desktop.h"

namespace vesk::system {

bool external_url_allowed(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // non-ASCII byte in a signed char would give.
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

// The view is copied because lstat needs a terminated string, and the same copy is returned for
// display.
base::Result<std::string> check_reveal_path(std::string_view path) {
  std::string p(path);
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return base::Error{"路径不存在，无法在资源管理器中定位：" + p};
  return p;
}

std::optional<std::uint64_t> total_memory_bytes() {
  struct sysinfo info{};
  if (::sysinfo(&info) != 0) return std::nullopt;
  // `totalram` counts units of `mem_unit` bytes: 4194304 units of 4096 bytes are 17179869184
  // bytes. The cast comes before the product so that it is computed in 64 bits even where unsigned
  // long has 32.
  return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

shell::Answer cmd_open_external(shell::Invocation& inv) {
  std::string url = inv.text("url");
  if (!external_url_allowed(url)) {
    return shell::Answer::of_error("only http, https, mailto and tel addresses can be opened: " + url);
  }
  return shell::Answer::from(platform::open_uri(url));
}

shell::Answer cmd_reveal_in_finder(shell::Invocation& inv) {
  // The second argument is the tail of the error text for an unusable path, so those messages end
  // like the one for a missing entry.
  std::string path = inv.path("path", "无法在资源管理器中定位");
  auto checked = check_reveal_path(path);
  if (!checked.ok()) return shell::Answer::of_error(checked.error());
  return shell::Answer::from(platform::reveal_in_file_manager(*checked));
}

shell::Answer cmd_save_dialog_native(shell::Invocation& inv) {
  (void)inv.text("defaultName");
  (void)inv.opt_text("dir");
  return shell::Answer::of_error("native save panel only on macOS");
}

// The branch is chosen at compile time, so the answer names the architecture the program was built
// for.
shell::Answer cmd_host_arch(shell::Invocation&) {
#if defined(__x86_64__)
  return shell::Answer::of_json("x86_64");
#elif defined(__aarch64__)
  return shell::Answer::of_json("aarch64");
#else
  return shell::Answer::of_json("unknown");
#endif
}

shell::Answer cmd_has_native_chrome(shell::Invocation&) { return shell::Answer::of_json(false); }

shell::Answer cmd_host_telemetry_platform(shell::Invocation&) { return shell::Answer::of_json("linux"); }

bool internal_device_marker_present() {
  const char* home = std::getenv("HOME");
  if (!home) home = std::getenv("USERPROFILE");
  if (!home) return false;
  struct stat st{};
  // Any kind of entry counts, a folder as well as a file; a link counts by what it leads to.
  return ::stat((std::string(home) + "/.vesk-internal").c_str(), &st) == 0;
}

shell::Answer cmd_is_internal_device(shell::Invocation&) { return shell::Answer::of_json(internal_device_marker_present()); }

// A failed query answers JSON null rather than an error, so the page must accept null as well as a
// number.
shell::Answer cmd_system_memory_bytes(shell::Invocation&) {
  auto total = total_memory_bytes();
  return total ? shell::Answer::of_json(*total) : shell::Answer::of_json(nullptr);
}

namespace {
using shell::CommandKind;
constexpr shell::CommandRow kRows[] = {
    {"open_external", CommandKind::Sync, "frame", &cmd_open_external},
    {"reveal_in_finder", CommandKind::Sync, "frame", &cmd_reveal_in_finder},
    {"save_dialog_native", CommandKind::Sync, "frame", &cmd_save_dialog_native},
    {"host_arch", CommandKind::Sync, "frame", &cmd_host_arch},
    {"has_native_chrome", CommandKind::Sync, "frame", &cmd_has_native_chrome},
    {"host_telemetry_platform", CommandKind::Sync, "frame", &cmd_host_telemetry_platform},
    {"system_memory_bytes", CommandKind::Sync, "frame", &cmd_system_memory_bytes},
    {"is_internal_device", CommandKind::Sync, "frame", &cmd_is_internal_device},
};
}  // namespace

// The span points into a static array and stays valid for the whole run.
std::span<const shell::CommandRow> command_rows() { return kRows; }

}  // namespace vesk::system
