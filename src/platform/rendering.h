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

// Whether web views composite their layers through GL all the time, or only while their page asks for it
// (a view drawing with WebGL, whose frames reach the screen sooner through GL). Without a GPU that GL is
// Mesa's software rasteriser, and compositing every frame through it costs more than WebKit painting the
// page straight into the window's backing store: scrolled frames take about half as long, the page shows
// sooner and the web process keeps ~120 MiB less.
enum class PageCompositing { Always, WhenAsked };

// The choice for `setting`, the value of VESK_PAGE_COMPOSITING ("always", "when-asked"; unset or anything
// else: by the machine), on a machine whose GL is only software or not.
PageCompositing choose_page_compositing(const char* setting, bool software_gl);

// The choice for this process: VESK_PAGE_COMPOSITING and the render nodes in `dri_dir`.
PageCompositing page_compositing_here(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace vesk::platform
