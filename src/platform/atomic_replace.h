// Replacing a file whole so that a reader or a crash sees the old content or the new, never a mix: the
// content goes to a temporary sibling that is flushed and then renamed over the target.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace vesk::platform {

// Writes `content` to "." + name + ".vesk-<pid>-<ns>.tmp" beside `target` (created only if absent, links
// not followed), flushes it, gives it `mode` (else the umask's default for a new file), renames it over
// `target` and flushes the folder. On failure the sibling is removed, the target is untouched and the error
// is the system's text of the failed call.
base::Result<void> replace_file_atomically(const std::filesystem::path& target, std::string_view content,
                                            std::optional<mode_t> mode = std::nullopt);

}  // namespace vesk::platform
