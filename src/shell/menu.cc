/*
 * Builds menu entries and the default menu bar as plain shared objects, without calling a GUI
 * toolkit. The factory functions fill a MenuItem, and Menu::make_default appends such items to
 * submenus and the submenus to a new Menu. Entries are held by shared_ptr, so a caller that keeps
 * a handle can still change an entry after it was added.
 */
#include "shell/menu.h"

namespace vesk::shell {

namespace {
std::shared_ptr<MenuItem> predefined(std::string id, std::string text, std::optional<std::string> accel = {}) {
  auto it = std::make_shared<MenuItem>();
  it->type = MenuItem::Type::Predefined;
  it->id = std::move(id);
  it->text = std::move(text);
  it->accelerator = std::move(accel);
  return it;
}
}  // namespace

base::Result<void> Submenu::insert(MenuEntry e, std::size_t pos) {
  // A position equal to the size is valid and appends: with 3 entries, 3 puts the new one last,
  // while 4 is refused and leaves the list unchanged.
  if (pos > items_.size()) return base::Error{"menu position out of range"};
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(pos), std::move(e));
  return {};
}

base::Result<void> Menu::insert(MenuEntry e, std::size_t pos) {
  if (pos > items_.size()) return base::Error{"menu position out of range"};
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(pos), std::move(e));
  return {};
}

std::shared_ptr<MenuItem> make_item(std::string id, std::string text, std::optional<std::string> accel) {
  auto it = std::make_shared<MenuItem>();
  it->id = std::move(id);
  it->text = std::move(text);
  it->accelerator = std::move(accel);
  return it;
}

std::shared_ptr<MenuItem> make_separator() {
  auto it = std::make_shared<MenuItem>();
  it->type = MenuItem::Type::Separator;
  return it;
}

std::shared_ptr<Menu> Menu::make_default(const std::string& app_name, const std::string& version) {
  auto menu = std::make_shared<Menu>();
  auto file = std::make_shared<Submenu>("", "File");
  file->append(predefined("close_window", "Close Window", "CmdOrCtrl+W"));
  file->append(predefined("quit", "Quit", "CmdOrCtrl+Q"));
  auto edit = std::make_shared<Submenu>("", "Edit");
  edit->append(predefined("undo", "Undo", "CmdOrCtrl+Z"));
  edit->append(predefined("redo", "Redo", "CmdOrCtrl+Shift+Z"));
  edit->append(make_separator());
  edit->append(predefined("cut", "Cut", "CmdOrCtrl+X"));
  edit->append(predefined("copy", "Copy", "CmdOrCtrl+C"));
  edit->append(predefined("paste", "Paste", "CmdOrCtrl+V"));
  edit->append(predefined("select_all", "Select All", "CmdOrCtrl+A"));
  // File and Edit have empty ids; Window and Help carry ids, so code can find them without relying
  // on their titles.
  auto window = std::make_shared<Submenu>("__window_menu__", "Window");
  window->append(predefined("minimize", "Minimize"));
  window->append(predefined("maximize", "Maximize"));
  // The File submenu uses the id close_window too, so an id does not identify a single entry here.
  // Only the File entry has the accelerator.
  window->append(predefined("close_window", "Close Window"));
  auto help = std::make_shared<Submenu>("__help_menu__", "Help");
  help->append(predefined("about", "About " + app_name + " " + version));
  menu->append(file);
  menu->append(edit);
  menu->append(window);
  menu->append(help);
  return menu;
}

}  // namespace vesk::shell
