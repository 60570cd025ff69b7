// The data folder ($VESK_HOME, else ~/.vesk) with its read-me, the plainly named app-data files in it, and
// the page's debug log.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/data_folder.h"
#include "shell/invocation.h"

namespace vesk::app {

// The folder itself lives a layer down, where the services that keep folders in it find it too.
using platform::resolve_data_dir;

// Nothing for a plain name (not empty, no "/", "\" or ":", no ".."), else "非法的数据文件名: " + name.
base::Result<void> check_plain_name(std::string_view name);

// "" for a file that does not exist.
base::Result<std::string> read_app_data(std::string_view name);
// Replaces the file whole: readers and crashes see the old content or the new, never a part.
base::Result<void> write_app_data(std::string_view name, std::string_view content);

// "nolt-debug.log" in the user's private temporary folder.
base::Result<std::filesystem::path> debug_log_path();
base::Result<void> write_debug_log(std::string_view content);

using platform::data_dir_readme;

shell::Answer cmd_read_app_data(shell::Invocation& inv);
shell::Answer cmd_write_app_data(shell::Invocation& inv);
shell::Answer cmd_write_debug_log(shell::Invocation& inv);

}  // namespace vesk::app
