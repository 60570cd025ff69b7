// The program's two capability sets and the allow-list they resolve to. Compiled in: changing a grant takes
// a new build.
#pragma once

#include <span>
#include <string_view>

#include "shell/permissions.h"

namespace vesk::app {

// One entry of a capability set: a whole family's default grant, or one operation.
struct PermissionRef {
  std::string_view family;
  std::string_view operation;  // empty: the family's default grant
};

struct CapabilitySet {
  std::string_view identifier;
  std::span<const std::string_view> windows;  // one grant per window, in this order
  std::span<const PermissionRef> permissions;
};

// "base" (main and agent) and "main-window" (main only), in resolution order.
std::span<const CapabilitySet> capability_sets();

// Resolves the sets against the shell's catalogue. Throws std::invalid_argument for a name the catalogue
// does not know.
shell::AllowList resolve_allow_list();

}  // namespace vesk::app
