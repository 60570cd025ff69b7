// Per-user folders in place of the system's known folders.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace vesk::platform {

// A private folder of the current user (0700, owned by the user, not a link): under $XDG_RUNTIME_DIR when
// that is usable, else "vesk-<uid>" in the temporary folder. Used for the debug log, converter outputs and
// the single-instance socket; never a shared fixed name that another user could take first.
base::Result<std::filesystem::path> private_temp_dir();

// Makes `dir` (and missing parents) and checks that it is a real folder of ours with no access for others.
base::Result<void> ensure_private_dir(const std::filesystem::path& dir);

// $XDG_DATA_HOME (absolute), else ~/.local/share, joined with the identifier; not created.
base::Result<std::filesystem::path> app_data_dir(const std::string& identifier);

// The user's home folder: $HOME, else the password database.
base::Result<std::filesystem::path> home_dir();

// The folder of the running executable.
std::filesystem::path executable_dir();

}  // namespace vesk::platform
