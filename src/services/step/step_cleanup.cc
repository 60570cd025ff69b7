#include "services/step/step_cleanup.h"

#include <filesystem>
#include <thread>

#include "platform/paths.h"

namespace vesk::step {

void start_step_temp_cleanup() {
  std::thread([] {
    auto base = platform::private_temp_dir();
    if (!base.ok()) return;
    std::error_code ec;
    auto dir = *base / "vesk-step";
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
      std::error_code ignored;
      std::filesystem::remove_all(it->path(), ignored);
    }
  }).detach();
}

}  // namespace vesk::step
