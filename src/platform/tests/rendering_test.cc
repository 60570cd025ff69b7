// Whether page content is painted by the CPU, and whether pages composite through GL: the CPU when GL can only
// be software, and never against the user's own choice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/rendering.h"
#include "scratch.h"

namespace vesk::platform {
namespace {

using test::TempDir;
using test::write_file;

// Sets (or clears, with nullopt) an environment variable for one test and puts the old value back.
struct EnvVar {
  // Kept as a string because the destructor needs the name again long after the constructor's
  // caller is done.
  std::string name;
  std::optional<std::string> old;
  EnvVar(std::string n, std::optional<std::string> value) : name(std::move(n)) {
    // The old value is copied before anything is set, since changing the environment may
    // invalidate the pointer that getenv returned.
    if (const char* v = std::getenv(name.c_str())) old = v;
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  ~EnvVar() {
    // A variable that was not set before is removed again rather than left empty, because the two
    // can mean different things to the code that reads them.
    if (old) ::setenv(name.c_str(), old->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
};

struct Case {
  const char* what;
  std::vector<std::string> nodes;  // entries of the DRI folder; none: the folder is missing
  // With nullopt the variable is cleared for the case, so a value inherited from the machine
  // running the tests cannot decide the result.
  std::optional<std::string> forced_software;
  bool software;
};

TEST(Rendering, SoftwareGlIsKnownFromTheRenderNodesAndTheForcingVariable) {
  const Case cases[] = {
      {"no DRI folder (a container, a VM without a GPU)", {}, std::nullopt, true},
      {"a display card without a render node", {"card0"}, std::nullopt, true},
      {"a GPU render node", {"card0", "renderD128"}, std::nullopt, false},
      {"software GL forced despite a GPU", {"renderD128"}, "1", true},
      {"the forcing variable set to 0", {"renderD128"}, "0", false},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    auto dri = std::filesystem::path(tmp.path()) / "dri";
    // A case without nodes never creates the folder, so only_software_gl gets a path that does not
    // exist, not an empty folder.
    if (!c.nodes.empty()) {
      std::filesystem::create_directories(dri);
      for (const auto& n : c.nodes) write_file((dri / n).string(), "");
    }
    // Lives until the end of the loop body, so the old value is back before the next case starts.
    EnvVar forced("LIBGL_ALWAYS_SOFTWARE", c.forced_software);
    EXPECT_EQ(only_software_gl(dri), c.software) << c.what;
  }
}

TEST(Rendering, CpuPaintingIsChosenOnlyWithoutAGpuAndNeverOverTheUsersChoice) {
  TempDir tmp;
  auto none = std::filesystem::path(tmp.path()) / "missing";
  auto gpu = std::filesystem::path(tmp.path()) / "dri";
  std::filesystem::create_directories(gpu);
  write_file((gpu / "renderD128").string(), "");
  // Cleared for the whole test, so that only the folder passed in and the painting variable can
  // make a difference.
  EnvVar forced("LIBGL_ALWAYS_SOFTWARE", std::nullopt);
  {
    // The call below sets the variable itself; this guard takes it away again at the end of the
    // block, so the next block does not mistake it for a user's choice.
    EnvVar painting("WEBKIT_SKIA_ENABLE_CPU_RENDERING", std::nullopt);
    EXPECT_TRUE(prefer_cpu_painting_without_gpu(none));
    EXPECT_STREQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "1");
  }
  {
    EnvVar painting("WEBKIT_SKIA_ENABLE_CPU_RENDERING", std::nullopt);
    EXPECT_FALSE(prefer_cpu_painting_without_gpu(gpu));
    // With a GPU the variable stays unset; it is not set to "0".
    EXPECT_EQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), nullptr);
  }
  {
    // Even without a GPU a value that is already there wins: the call reports false and leaves "0"
    // in place.
    EnvVar painting("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0");
    EXPECT_FALSE(prefer_cpu_painting_without_gpu(none));
    EXPECT_STREQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "0");
  }
}

TEST(Rendering, PagesCompositeOnlyWhenAskedWithoutAGpuUnlessTheUserChose) {
  struct Choice {
    // A null pointer stands for an unset variable, so this table runs without touching the
    // environment.
    const char* setting;
    bool software_gl;
    PageCompositing expected;
  };
  const Choice choices[] = {
      {nullptr, true, PageCompositing::WhenAsked},
      {nullptr, false, PageCompositing::Always},
      {"always", true, PageCompositing::Always},
      {"when-asked", false, PageCompositing::WhenAsked},
      {"", true, PageCompositing::WhenAsked},
      {"Always", false, PageCompositing::Always},  // an unknown word leaves it to the machine
      {"yes", true, PageCompositing::WhenAsked},
  };
  for (const auto& c : choices) {
    EXPECT_EQ(choose_page_compositing(c.setting, c.software_gl), c.expected)
        << (c.setting ? c.setting : "(unset)") << (c.software_gl ? ", software GL" : ", a GPU");
  }

  // The process's own choice reads the variable and the render nodes.
  TempDir tmp;
  auto gpu = std::filesystem::path(tmp.path()) / "dri";
  std::filesystem::create_directories(gpu);
  write_file((gpu / "renderD128").string(), "");
  EnvVar forced("LIBGL_ALWAYS_SOFTWARE", std::nullopt);
  {
    // With the setting unset the folder alone decides: a render node gives Always, a missing
    // folder WhenAsked.
    EnvVar setting("VESK_PAGE_COMPOSITING", std::nullopt);
    EXPECT_EQ(page_compositing_here(gpu), PageCompositing::Always);
    EXPECT_EQ(page_compositing_here(std::filesystem::path(tmp.path()) / "missing"), PageCompositing::WhenAsked);
  }
  {
    // The setting overrules the render node, which gave Always in the block above.
    EnvVar setting("VESK_PAGE_COMPOSITING", "when-asked");
    EXPECT_EQ(page_compositing_here(gpu), PageCompositing::WhenAsked);
  }
}

}  // namespace
}  // namespace vesk::platform
