/*
 * Decides how pages are painted from environment variables and the entry names in the device
 * folder, with a recognised explicit setting going before what the machine shows.
 * `prefer_cpu_painting_without_gpu` changes the process environment, while the other functions
 * only answer.
 */
#include "platform/rendering.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace vesk::platform {

namespace {
constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
}

bool only_software_gl(const std::filesystem::path& dri_dir) {
  if (const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE")) {
    std::string_view v(forced);
    if (!v.empty() && v != "0" && v != "false") return true;
  }
  std::error_code ec;
  // A missing or unreadable folder sets `ec`, skips the loop and counts as having no render node.
  // `renderD128` matches the prefix, `card0` does not.
  for (auto it = std::filesystem::directory_iterator(dri_dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    if (it->path().filename().string().rfind("renderD", 0) == 0) return false;
  }
  return true;
}

bool prefer_cpu_painting_without_gpu(const std::filesystem::path& dri_dir) {
  // Even an empty value counts as the user's choice.
  if (std::getenv(kCpuPainting) != nullptr) return false;
  if (!only_software_gl(dri_dir)) return false;
  return ::setenv(kCpuPainting, "1", 0) == 0;
}

PageCompositing choose_page_compositing(const char* setting, bool software_gl) {
  std::string_view v(setting ? setting : "");
  if (v == "always") return PageCompositing::Always;
  if (v == "when-asked") return PageCompositing::WhenAsked;
  return software_gl ? PageCompositing::WhenAsked : PageCompositing::Always;
}

PageCompositing page_compositing_here(const std::filesystem::path& dri_dir) {
  return choose_page_compositing(std::getenv("VESK_PAGE_COMPOSITING"), only_software_gl(dri_dir));
}

}  // namespace vesk::platform
