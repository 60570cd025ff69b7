#include "app/capabilities.h"

#include <array>
#include <stdexcept>
#include <string>

namespace vesk::app {

namespace {

constexpr std::string_view kBothWindows[] = {"agent", "main"};
constexpr std::string_view kMainOnly[] = {"main"};

// The shell's own default grant for its core families.
constexpr PermissionRef kBase[] = {
    {"app", {}},  {"event", {}}, {"image", {}},   {"menu", {}},   {"path", {}},
    {"resources", {}}, {"tray", {}}, {"webview", {}}, {"window", {}},
};

// What only the application window may do: dialogs, links, updates, reading pasted and writing copied text,
// restarting, and moving, sizing and closing its frameless window from the page's own title bar.
constexpr PermissionRef kMainWindow[] = {
    {"dialog", {}},
    {"opener", {}},
    {"updater", {}},
    {"clipboard-manager", "read_text"},
    {"clipboard-manager", "write_text"},
    {"process", "restart"},
    {"window", "close"},
    {"window", "destroy"},
    {"window", "minimize"},
    {"window", "start_dragging"},
    {"window", "toggle_maximize"},
    {"window", "is_maximized"},
};

constexpr std::array<CapabilitySet, 2> kSets = {{
    {"base", kBothWindows, kBase},
    {"main-window", kMainOnly, kMainWindow},
}};

}  // namespace

std::span<const CapabilitySet> capability_sets() { return kSets; }

shell::AllowList resolve_allow_list() {
  shell::AllowList list;
  for (const auto& set : kSets) {
    for (const auto& window : set.windows) {
      shell::Grant grant;
      grant.context = shell::PageContext::Local;
      grant.windows = {std::string(window)};
      for (const auto& ref : set.permissions) {
        const shell::OperationFamily* family = shell::find_family(ref.family);
        if (!family) throw std::invalid_argument("unknown family " + std::string(ref.family));
        if (ref.operation.empty()) {
          for (auto op : family->defaults) list.allowed[{std::string(ref.family), std::string(op)}].push_back(grant);
          if (!family->default_scope.empty()) list.family_scopes[std::string(ref.family)] = shell::default_scope_of(*family);
        } else {
          list.allowed[{std::string(ref.family), std::string(ref.operation)}].push_back(grant);
        }
      }
    }
  }
  list.judge_app_commands = false;
  return list;
}

}  // namespace vesk::app
