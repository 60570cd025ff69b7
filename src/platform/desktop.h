// Handing things to the desktop: a URL to its registered handler, a file to the file manager.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace vesk::platform {

// Asks the desktop to open `uri` with the handler registered for its scheme. The URI travels as one argument
// (never through a shell); returns once the hand-over started, without waiting for the handler.
base::Result<void> open_uri(const std::string& uri);

// Shows an existing absolute path selected in the file manager: org.freedesktop.FileManager1.ShowItems on
// the session bus; when that is unreachable or refuses, the folder holding the entry is opened instead.
base::Result<void> reveal_in_file_manager(const std::filesystem::path& path);

}  // namespace vesk::platform
