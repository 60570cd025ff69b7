// Small system commands of the page: URLs to the desktop, files to the file manager, and host queries.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/commands/invocation.h"
#include "shell/result.h"

namespace vesk::lib {

// Only web, mail and phone addresses go to the desktop's handlers; any other scheme (file:, a custom
// handler's, javascript:) is refused.
bool external_url_allowed(std::string_view url);

// The checks of `reveal_in_finder` before anything is handed to the file manager; the path to show.
shell::Result<std::string> check_reveal_path(std::string_view path);

std::optional<std::uint64_t> total_memory_bytes();

shell::Answer cmd_open_external(Invocation& inv);
shell::Answer cmd_reveal_in_finder(Invocation& inv);
shell::Answer cmd_save_dialog_native(Invocation& inv);
shell::Answer cmd_host_arch(Invocation& inv);
shell::Answer cmd_has_native_chrome(Invocation& inv);
shell::Answer cmd_host_telemetry_platform(Invocation& inv);
shell::Answer cmd_system_memory_bytes(Invocation& inv);

}  // namespace vesk::lib
