// Small system commands of the page: URLs to the desktop, files to the file manager, and host queries.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/command_table.h"

namespace vesk::system {

// Only web, mail and phone addresses go to the desktop's handlers; any other scheme (file:, a custom
// handler's, javascript:) is refused.
bool external_url_allowed(std::string_view url);

// The check of `reveal_in_finder` before anything is handed to the file manager, once the argument layer
// has taken the path as absolute: the entry must exist (a link need not lead anywhere). The path to show.
base::Result<std::string> check_reveal_path(std::string_view path);

std::optional<std::uint64_t> total_memory_bytes();

shell::Answer cmd_open_external(shell::Invocation& inv);
shell::Answer cmd_reveal_in_finder(shell::Invocation& inv);
shell::Answer cmd_save_dialog_native(shell::Invocation& inv);
shell::Answer cmd_host_arch(shell::Invocation& inv);
shell::Answer cmd_has_native_chrome(shell::Invocation& inv);
shell::Answer cmd_host_telemetry_platform(shell::Invocation& inv);
shell::Answer cmd_system_memory_bytes(shell::Invocation& inv);
// Whether ".vesk-internal" (any kind of entry, links followed) is in the home folder: `HOME`, else
// `USERPROFILE`; neither set, or the entry cannot be examined: false.
bool internal_device_marker_present();
shell::Answer cmd_is_internal_device(shell::Invocation& inv);

// The commands this service adds to the command table.
std::span<const shell::CommandRow> command_rows();

}  // namespace vesk::system
