// The converter's temporary folder, emptied at start-up.
#pragma once

#include <filesystem>

namespace vesk::step {
// Empties the converter's temporary folder ("vesk-step" in the private temporary folder) on a detached
// thread; outputs of an earlier run are never needed again. Errors are ignored.
void start_step_temp_cleanup();
// The same for one folder, at once: its files are deleted, sub-folders and what cannot be deleted stay.
void clean_step_temp(const std::filesystem::path& dir);
}  // namespace vesk::step
