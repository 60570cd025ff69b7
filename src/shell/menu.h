// The shell's menu objects: a menu bar of submenus and items, shared handles owned by the main thread.
// On this platform no menu is attached to a window; the objects still exist so that they can be built and
// relabelled like anywhere else.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"

namespace vesk::shell {

struct MenuItem {
  enum class Type { Normal, Separator, Predefined };
  Type type = Type::Normal;
  std::string id;
  std::string text;
  std::optional<std::string> accelerator;
  bool enabled = true;
};

class Submenu;
using MenuEntry = std::variant<std::shared_ptr<MenuItem>, std::shared_ptr<Submenu>>;

class Submenu {
 public:
  Submenu(std::string id, std::string text) : id_(std::move(id)), text_(std::move(text)) {}
  const std::string& id() const { return id_; }
  base::Result<std::string> text() const { return text_; }
  void set_text(std::string t) { text_ = std::move(t); }
  const std::vector<MenuEntry>& items() const { return items_; }
  base::Result<void> insert(MenuEntry e, std::size_t pos);
  void append(MenuEntry e) { items_.push_back(std::move(e)); }

 private:
  std::string id_;
  std::string text_;
  std::vector<MenuEntry> items_;
};

class Menu {
 public:
  const std::vector<MenuEntry>& items() const { return items_; }
  base::Result<void> insert(MenuEntry e, std::size_t pos);
  void append(MenuEntry e) { items_.push_back(std::move(e)); }

  // The shell's default menu: File, Edit, Window, Help with the shell's predefined items.
  static std::shared_ptr<Menu> make_default(const std::string& app_name, const std::string& version);

 private:
  std::vector<MenuEntry> items_;
};

std::shared_ptr<MenuItem> make_item(std::string id, std::string text, std::optional<std::string> accel = {});
std::shared_ptr<MenuItem> make_separator();

}  // namespace vesk::shell
