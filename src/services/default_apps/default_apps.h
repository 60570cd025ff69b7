// Making Vesk the default program for Markdown, images, video and PDF: the XDG MIME associations of the user
// (mimeapps.list, through GIO), the handler each type had before, kept in "default-open.json" of the data
// folder, and our desktop entry in the user's applications folder.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/command_table.h"

namespace vesk::default_apps {

struct ExtType {
  std::string_view ext;
  std::string_view mime;
};
struct Group {
  std::string_view id;
  std::vector<ExtType> exts;
};
const std::vector<Group>& groups();

struct Previous {
  std::string id;    // the desktop id of the handler ("" when none could be had)
  std::string name;  // its display name
};
struct Store {
  std::map<std::string, Previous> previous;  // by extension
};

// Parses the store's text; none when it is not a valid store (duplicate members, missing or mistyped members,
// trailing bytes).
std::optional<Store> parse_store(std::string_view text);
std::string serialise_store(const Store& store);
// The store's path in the data folder, or none.
std::optional<std::string> store_path();
// Never fails: a missing file is empty; an invalid one is set aside as "default-open.json.bad-<secs>".
Store read_store();
base::Result<void> write_store(const Store& store);

// Our desktop id ("com.tavren.vesknolt.desktop") and the entry's text for the given executable, with its
// path quoted by the desktop-entry rules.
std::string desktop_id();
std::string desktop_entry_text(const std::string& executable);
// Writes the entry into $XDG_DATA_HOME/applications when it is missing or names another executable.
base::Result<void> ensure_desktop_entry();

// The status rows, one [id, [[ext, vesk, current, previous], ...]] per group in table order.
shell::json build_status(const Store& store);
// The status record as the page reads it, members in its order.
std::string status_text(std::string_view mode, const shell::json& rows);
base::Result<shell::json> apply_group(std::string_view group, bool enable);

shell::Answer cmd_default_open_status(shell::Invocation& inv);
shell::Answer cmd_default_open_apply(shell::Invocation& inv);

std::span<const shell::CommandRow> command_rows();

}  // namespace vesk::default_apps
