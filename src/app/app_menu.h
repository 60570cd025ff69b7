// The native menu built at set-up and relabelled by the page, and the title-bar theme.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/invocation.h"
#include "shell/menu.h"

namespace vesk::app {

struct AppMenu {
  std::shared_ptr<shell::Menu> bar;
  std::vector<std::pair<std::string, std::shared_ptr<shell::Submenu>>> submenus;
  // new, open, save, save_as, close, check_update, toggle_edit, toggle_source
  std::array<std::shared_ptr<shell::MenuItem>, 8> items;
  std::shared_ptr<shell::Submenu> created_file;
  std::shared_ptr<shell::Submenu> created_view;
};

struct MenuLabels {
  std::string file, view, edit, window, help, newDoc, open, save, saveAs, closeFile, checkUpdate, toggleEdit,
      toggleSource;
};

inline constexpr std::array<const char*, 13> kMenuLabelKeys = {
    "file", "view", "edit", "window", "help", "newDoc", "open",
    "save", "saveAs", "closeFile", "checkUpdate", "toggleEdit", "toggleSource"};

base::Result<AppMenu> build_app_menu(const std::string& app_name, const std::string& version);
// Reads the `labels` argument: an object of the 13 keys or an array of the 13 texts in key order.
MenuLabels read_menu_labels(shell::Invocation& inv, std::string_view key);
void set_menu_labels(AppMenu& menu, const MenuLabels& labels);

shell::Answer cmd_set_menu_labels(shell::Invocation& inv);
shell::Answer cmd_set_titlebar_theme(shell::Invocation& inv);
// {composited}: the calling window's page composites through GL while it draws with WebGL (answers whether
// that changes anything here: only where pages composite when asked).
shell::Answer cmd_set_page_compositing(shell::Invocation& inv);

}  // namespace vesk::app
