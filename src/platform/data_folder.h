// The data folder ($VESK_HOME, else ~/.vesk): the application's own per-user folder, which the frame's
// app-data files and the services' folders in it (the presentation font pack) share.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace vesk::platform {

// Resolved anew on every call: makes sure the folder and its "README.md" exist and returns its path.
base::Result<std::filesystem::path> resolve_data_dir();

// The read-me written into a data folder that has none.
std::string_view data_dir_readme();

}  // namespace vesk::platform
