// How page content is painted on this machine. Without a GPU, the GL that WebKit's painting would go through
// is Mesa's software rasteriser, which draws page content several times slower than Skia's own CPU painter
// (the frames of a freshly shown document take hundreds of ms instead of tens): the CPU painter is chosen
// then, before WebKit starts, unless the user already chose either way.
#pragma once

#include <filesystem>

namespace vesk::platform {

// True when GL can only be software here: no GPU render node (renderD*) in `dri_dir`, or software GL forced
// through LIBGL_ALWAYS_SOFTWARE.
bool only_software_gl(const std::filesystem::path& dri_dir = "/dev/dri");

// Sets WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 for this process and the web processes it starts when GL can only
// be software, unless the variable is set already. Answers whether it set it.
bool prefer_cpu_painting_without_gpu(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace vesk::platform
