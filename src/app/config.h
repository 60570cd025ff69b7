// The configuration the program is built with. Constant data: nothing is read from a file or the
// environment; changing a value takes a new build.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/app_handle.h"

namespace vesk::app {

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
};
// Parses "MAJOR.MINOR.PATCH" without pre-release or build parts; throws std::invalid_argument otherwise.
SemVer parse_semver(const std::string& text);

struct WindowSettings {
  std::string label;
  bool create_at_start = true;
  std::string page;
  std::string user_agent;
  std::string title;
  int width = 0, height = 0, min_width = 0, min_height = 0;
  bool decorations = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool focus = true, visible = true, drag_drop = true, shadow = true;
  bool fullscreen = false, maximized = false, transparent = false, always_on_top = false;
  bool incognito = false, zoom_hotkeys = false;
};

struct CompiledConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  std::vector<std::string> asset_scope;  // allowed patterns, "$HOME" standing for the home folder
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> icons;
  std::vector<std::string> external_bin;
  std::vector<std::string> updater_endpoints;
  std::string updater_pubkey;
};

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct AppContext {
  CompiledConfig config;
  PackageIdentity package;
  std::array<std::uint8_t, 16 * 16 * 4> default_icon{};
};

AppContext build_app_context();

shell::WindowSpec main_window_spec(const CompiledConfig& config);

}  // namespace vesk::app
