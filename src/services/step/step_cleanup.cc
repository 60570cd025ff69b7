/*
 * Deletes the leftover files of one folder without descending into it, on a thread of its own at
 * start-up so that slow disk work does not delay the caller.
 */
#include "services/step/step_cleanup.h"

#include <filesystem>
#include <thread>

#include "platform/paths.h"

namespace vesk::step {

void clean_step_temp(const std::filesystem::path& dir) {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    // Files only: a folder someone placed here is not ours to take.
    std::error_code ignored;
    // symlink_status does not follow links, so a link to a folder is itself removed while its
    // target stays.
    if (it->symlink_status(ignored).type() != std::filesystem::file_type::directory) {
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

void start_step_temp_cleanup() {
  std::thread([] {
    auto base = platform::private_temp_dir();
    if (!base.ok()) return;
    clean_step_temp(*base / "vesk-step");
  }).detach();
}

}  // namespace vesk::step
