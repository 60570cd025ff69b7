/*
 * Builds the menu bar once and lets the page relabel it later. build_app_menu starts from the
 * shell's default bar, adds the program's own entries to it and returns an AppMenu that keeps
 * pointers to what may be renamed. The set_menu_labels command finds that AppMenu in the app's
 * state, reads the new texts through read_menu_labels and passes both to set_menu_labels. The
 * title-bar and compositing commands are separate and act on the calling window alone.
 */
#include "app/app_menu.h"

namespace vesk::app {

using shell::MenuEntry;
using base::Result;
using shell::Submenu;

namespace {
// Returns the first top-level submenu whose title equals either name, or null. Entries that are
// not submenus, or whose title cannot be read, are passed over.
std::shared_ptr<Submenu> find_submenu(const shell::Menu& bar, std::string_view a, std::string_view b) {
  for (const auto& e : bar.items()) {
    if (auto sub = std::get_if<std::shared_ptr<Submenu>>(&e)) {
      auto t = (*sub)->text();
      if (!t.ok()) continue;
      if (*t == a || *t == b) return *sub;
    }
  }
  return nullptr;
}
}  // namespace

Result<AppMenu> build_app_menu(const std::string& app_name, const std::string& version) {
  AppMenu m;
  m.bar = shell::Menu::make_default(app_name, version);
  auto& it = m.items;
  it[0] = shell::make_item("new", "New", "CmdOrCtrl+N");
  it[1] = shell::make_item("open", "Open\u2026", "CmdOrCtrl+O");
  it[2] = shell::make_item("save", "Save");
  it[3] = shell::make_item("save_as", "Save As\u2026", "CmdOrCtrl+Shift+S");
  it[4] = shell::make_item("close", "Close File");
  auto sep = shell::make_separator();

  if (auto file = find_submenu(*m.bar, "\u6587\u4ef6", "File")) {
    std::size_t pos = 0;
    // Counting pos up from 0 puts the five items at 0 to 4 and the separator at 5, ahead of
    // whatever the menu already held.
    for (auto e : {MenuEntry(it[0]), MenuEntry(it[1]), MenuEntry(it[2]), MenuEntry(it[3]), MenuEntry(it[4]),
                   MenuEntry(sep)}) {
      if (auto r = file->insert(e, pos++); !r.ok()) return base::Error{r.error()};
    }
  } else {
    // Kept in created_file because its title is not the "File" that set_menu_labels looks for;
    // without the pointer it could not be relabelled.
    m.created_file = std::make_shared<Submenu>("", "\u6587\u4ef6");
    for (int i = 0; i < 5; ++i) m.created_file->append(it[i]);
    if (auto r = m.bar->insert(m.created_file, 1); !r.ok()) return base::Error{r.error()};
  }

  it[5] = shell::make_item("check_update", "\u68c0\u67e5\u66f4\u65b0 (Check for Updates)");
  // front() on an empty list is undefined, so the bar is checked first.
  if (!m.bar->items().empty()) {
    if (auto first = std::get_if<std::shared_ptr<Submenu>>(&m.bar->items().front())) {
      // The separator goes to 1 and the item to 2, just below the first entry. If either insert
      // fails, the item is appended instead, so a short menu does not make the build fail.
      auto ok = (*first)->insert(shell::make_separator(), 1);
      if (ok.ok()) ok = (*first)->insert(it[5], 2);
      if (!ok.ok()) (*first)->append(it[5]);
    }
  }

  it[6] = shell::make_item("toggle_edit", "\u9884\u89c8 / \u7f16\u8f91", "CmdOrCtrl+E");
  it[7] = shell::make_item("toggle_source", "HTML \u6e90\u7801\u89c6\u56fe");
  if (auto view = find_submenu(*m.bar, "\u89c6\u56fe", "View")) {
    std::size_t pos = 0;
    for (auto e : {MenuEntry(it[6]), MenuEntry(it[7]), MenuEntry(shell::make_separator())}) {
      if (auto r = view->insert(e, pos++); !r.ok()) return base::Error{r.error()};
    }
  } else {
    m.created_view = std::make_shared<Submenu>("", "\u89c6\u56fe");
    m.created_view->append(it[6]);
    m.created_view->append(it[7]);
    if (auto r = m.bar->insert(m.created_view, 2); !r.ok()) return base::Error{r.error()};
  }

  // Titles are recorded as they stand now and stay unchanged after relabelling. A menu renamed
  // from "File" to "Datei" is therefore still found as "File" the next time. An unreadable title
  // is stored empty and matches nothing.
  for (const auto& e : m.bar->items()) {
    if (auto sub = std::get_if<std::shared_ptr<Submenu>>(&e)) {
      auto t = (*sub)->text();
      m.submenus.emplace_back(t.ok() ? *t : std::string(), *sub);
    }
  }
  return m;
}

MenuLabels read_menu_labels(shell::Invocation& inv, std::string_view key) {
  const shell::json& v = inv.value(key);
  std::array<std::string, 13> texts;
  if (v.is_array()) {
    // The code after each reject relies on it not returning: the loops index all 13 elements and
    // dereference f.
    if (v.size() != 13) {
      inv.reject(key, "invalid length " + std::to_string(v.size()) + ", expected struct MenuLabels with 13 elements");
    }
    for (std::size_t i = 0; i < 13; ++i) {
      if (!v[i].is_string()) inv.reject(key, "invalid type: " + shell::Invocation::describe(v[i]) + ", expected a string");
      texts[i] = v[i].get<std::string>();
    }
  } else if (v.is_object()) {
    // Asked of the invocation because the parsed object holds each key just once. It comes before
    // the field loop, so a repeated key is reported ahead of a missing one. Unknown keys are
    // ignored.
    if (auto dup = inv.duplicate_in(key)) inv.reject(key, "duplicate field `" + *dup + "`");
    for (std::size_t i = 0; i < 13; ++i) {
      auto f = v.find(kMenuLabelKeys[i]);
      if (f == v.end()) inv.reject(key, std::string("missing field `") + kMenuLabelKeys[i] + "`");
      if (!f->is_string()) inv.reject(key, "invalid type: " + shell::Invocation::describe(*f) + ", expected a string");
      texts[i] = f->get<std::string>();
    }
  } else {
    inv.reject(key, "invalid type: " + shell::Invocation::describe(v) + ", expected struct MenuLabels");
  }
  // Filled by position: kMenuLabelKeys, the fields of MenuLabels and this list must keep one
  // order. For example, texts[5] is "newDoc" in all three.
  return MenuLabels{texts[0], texts[1], texts[2], texts[3], texts[4],  texts[5], texts[6],
                    texts[7], texts[8], texts[9], texts[10], texts[11], texts[12]};
}

void set_menu_labels(AppMenu& menu, const MenuLabels& l) {
  // Same order as the indices given in build_app_menu, so texts[5] renames it[5], the update item.
  const std::string* texts[8] = {&l.newDoc, &l.open,        &l.save,       &l.saveAs,
                                 &l.closeFile, &l.checkUpdate, &l.toggleEdit, &l.toggleSource};
  for (std::size_t i = 0; i < 8; ++i) {
    if (menu.items[i]) menu.items[i]->text = *texts[i];
  }
  if (menu.created_file) menu.created_file->set_text(l.file);
  if (menu.created_view) menu.created_view->set_text(l.view);
  for (auto& [title, sub] : menu.submenus) {
    if (title == "File") sub->set_text(l.file);
    else if (title == "Edit") sub->set_text(l.edit);
    else if (title == "View") sub->set_text(l.view);
    else if (title == "Help") sub->set_text(l.help);
    else if (title == "Window") sub->set_text(l.window);
  }
}

shell::Answer cmd_set_menu_labels(shell::Invocation& inv) {
  auto menu = inv.app().state().get<AppMenu>();
  // Labels are read before the menu is tested, so malformed ones are rejected even when no menu is
  // registered.
  auto labels = read_menu_labels(inv, "labels");
  if (menu) set_menu_labels(*menu, labels);
  return shell::Answer::of_json(nullptr);
}

shell::Answer cmd_set_titlebar_theme(shell::Invocation& inv) {
  bool dark = inv.boolean("dark");
  inv.app().window_set_dark(inv.window(), dark);
  return shell::Answer::of_json(nullptr);
}

shell::Answer cmd_set_page_compositing(shell::Invocation& inv) {
  bool composited = inv.boolean("composited");
  return shell::Answer::of_json(inv.app().window_set_composited(inv.window(), composited));
}

}  // namespace vesk::app
