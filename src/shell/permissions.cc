/*
 * Decides whether a page may call one of the shell's operations, and holds the fixed catalogue of
 * those operations. A call name is split into family and name, denying grants are tried before
 * allowing ones, and the grants that match come back together with the family's scope. The
 * constructor rejects an allow-list that names an operation outside the catalogue. Scopes are a
 * separate step: judge only hands them out, and url_in_scope is what applies one to a URL.
 */
#include "shell/permissions.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace vesk::shell {

namespace {

using Names = std::string_view;

// Application information.
constexpr Names kAppOps[] = {"bundle_type",       "identifier",      "name",          "register_listener",
                             "remove_listener",   "supports_multiple_windows", "shell_version", "version",
                             "set_app_theme",     "default_window_icon", "app_show",   "app_hide",
                             "fetch_data_store_identifiers", "remove_data_store"};
// The default lists are written out separately from the full lists, and nothing here checks that
// one is contained in the other, so a renamed operation must be changed in both. This one leaves
// out the theme, icon, show, hide and data-store operations.
constexpr Names kAppDefaults[] = {"bundle_type",     "identifier",                "name",          "register_listener",
                                  "remove_listener", "supports_multiple_windows", "shell_version", "version"};

constexpr Names kEventOps[] = {"emit", "emit_to", "listen", "unlisten"};

constexpr Names kImageOps[] = {"new", "from_bytes", "from_path", "rgba", "size"};

constexpr Names kMenuOps[] = {"new",
                              "append",
                              "prepend",
                              "insert",
                              "remove",
                              "remove_at",
                              "items",
                              "get",
                              "popup",
                              "create_default",
                              "set_as_app_menu",
                              "set_as_window_menu",
                              "text",
                              "set_text",
                              "is_enabled",
                              "set_enabled",
                              "set_accelerator",
                              "set_as_windows_menu_for_nsapp",
                              "set_as_help_menu_for_nsapp",
                              "is_checked",
                              "set_checked",
                              "set_icon"};

constexpr Names kPathOps[] = {"resolve_directory", "resolve", "normalize", "join",
                              "dirname",           "extname", "basename",  "is_absolute"};

constexpr Names kResourcesOps[] = {"close"};

constexpr Names kTrayOps[] = {"new",
                              "get_by_id",
                              "remove_by_id",
                              "set_icon",
                              "set_menu",
                              "set_tooltip",
                              "set_title",
                              "set_visible",
                              "set_temp_dir_path",
                              "set_icon_as_template",
                              "set_icon_with_as_template",
                              "set_show_menu_on_left_click"};

constexpr Names kWebviewOps[] = {"get_all_webviews",       "webview_position",      "webview_size",
                                 "internal_toggle_devtools", "create_webview",      "create_webview_window",
                                 "webview_close",          "set_webview_size",      "set_webview_position",
                                 "set_webview_focus",      "set_webview_zoom",      "print",
                                 "reparent",               "clear_all_browsing_data"};
// Creating, closing, moving or clearing a web view is not in the default grant and needs a grant
// of its own.
constexpr Names kWebviewDefaults[] = {"get_all_webviews", "webview_position", "webview_size",
                                      "internal_toggle_devtools"};

// These names are repeated at the head of kWindowOps. A name added only here would be a default
// that the catalogue does not offer, and the PermissionLayer constructor would throw for an
// allow-list containing it.
constexpr Names kWindowDefaults[] = {
    "get_all_windows", "scale_factor",   "inner_position",  "outer_position",   "inner_size",
    "outer_size",      "is_fullscreen",  "is_minimized",    "is_maximized",     "is_focused",
    "is_decorated",    "is_resizable",   "is_maximizable",  "is_minimizable",   "is_closable",
    "is_visible",      "is_enabled",     "title",           "current_monitor",  "primary_monitor",
    "monitor_from_point", "available_monitors", "cursor_position", "theme",     "is_always_on_top",
    "activity_name",   "scene_identifier", "internal_toggle_maximize"};
constexpr Names kWindowOps[] = {
    "get_all_windows", "scale_factor",   "inner_position",  "outer_position",   "inner_size",
    "outer_size",      "is_fullscreen",  "is_minimized",    "is_maximized",     "is_focused",
    "is_decorated",    "is_resizable",   "is_maximizable",  "is_minimizable",   "is_closable",
    "is_visible",      "is_enabled",     "title",           "current_monitor",  "primary_monitor",
    "monitor_from_point", "available_monitors", "cursor_position", "theme",     "is_always_on_top",
    "activity_name",   "scene_identifier", "internal_toggle_maximize",
    // Not granted by default.
    "create", "close", "destroy", "minimize", "unminimize", "maximize", "unmaximize", "toggle_maximize",
    "start_dragging", "start_resize_dragging", "show", "hide", "set_focus", "set_title", "set_decorations",
    "set_shadow", "set_size", "set_min_size", "set_max_size", "set_position", "center", "set_fullscreen",
    "set_resizable", "set_maximizable", "set_minimizable", "set_closable", "set_always_on_top",
    "set_always_on_bottom", "set_enabled", "set_skip_taskbar", "set_icon", "set_theme", "set_cursor_icon",
    "set_cursor_position", "set_cursor_grab", "set_cursor_visible", "set_ignore_cursor_events",
    "request_user_attention", "set_progress_bar", "set_badge_count", "set_content_protected"};

constexpr Names kClipboardOps[] = {"read_text", "write_text", "write_html", "read_image", "write_image", "clear"};

constexpr Names kDialogOps[] = {"message", "open", "save"};

constexpr Names kOpenerOps[] = {"open_url", "reveal_item_in_dir", "open_path"};
constexpr Names kOpenerDefaults[] = {"open_url", "reveal_item_in_dir"};
// JSON text that default_scope_of parses at run time. Both the "allow" and "deny" keys must be
// present, even when empty, because they are read with at(), which throws on a missing key.
constexpr std::string_view kOpenerScope =
    R"({"allow":[{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}],"deny":[]})";

constexpr Names kProcessOps[] = {"exit", "restart"};

constexpr Names kUpdaterOps[] = {"check", "download", "install", "download_and_install"};

// Each row gives the family name, all its operations, the default ones and the default scope. The
// spans point into the arrays above, so those must keep static storage. The array size is fixed: a
// new row needs the 14 raised, and a number too large would leave nameless empty families at the
// end. The clipboard family has no defaults, so each of its operations must be granted explicitly.
constexpr std::array<OperationFamily, 14> kCatalogue = {{
    {"app", kAppOps, kAppDefaults, {}},
    {"event", kEventOps, kEventOps, {}},
    {"image", kImageOps, kImageOps, {}},
    {"menu", kMenuOps, kMenuOps, {}},
    {"path", kPathOps, kPathOps, {}},
    {"resources", kResourcesOps, kResourcesOps, {}},
    {"tray", kTrayOps, kTrayOps, {}},
    {"webview", kWebviewOps, kWebviewDefaults, {}},
    {"window", kWindowOps, kWindowDefaults, {}},
    {"clipboard-manager", kClipboardOps, {}, {}},
    {"dialog", kDialogOps, kDialogOps, {}},
    {"opener", kOpenerOps, kOpenerDefaults, kOpenerScope},
    {"process", kProcessOps, kProcessOps, {}},
    {"updater", kUpdaterOps, kUpdaterOps, {}},
}};

bool offers(const OperationKey& op) {
  const OperationFamily* f = find_family(op.family);
  return f && std::find(f->operations.begin(), f->operations.end(), op.name) != f->operations.end();
}

bool any_match(const std::vector<std::string>& patterns, std::string_view text) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return wildcard_match(p, text); });
}

// A grant applies when its page context fits and either the window or the web view name matches
// one of its patterns. Allowing and denying grants are both tested this way.
bool grant_admits(const Grant& g, const Caller& caller) {
  // A local grant needs the remote URL to be absent; a remote grant needs it present and matched
  // by a pattern. A local grant therefore never applies to a remote page, and a remote grant with
  // no URL patterns applies to nobody.
  bool context_ok = g.context == PageContext::Local ? !caller.remote_url.has_value()
                                                    : caller.remote_url && any_match(g.remote_urls, *caller.remote_url);
  if (!context_ok) return false;
  // One match in either list is enough. With both lists empty the grant applies to no caller, so
  // "everywhere" has to be written as the pattern "*".
  return any_match(g.windows, caller.window) || any_match(g.webviews, caller.webview);
}

}  // namespace

// Checks only the form of the name, not whether the catalogue offers the operation. An accepted
// name gives the same text back through call_name().
std::optional<OperationKey> OperationKey::parse(std::string_view call_name) {
  constexpr std::string_view prefix = "plugin:";
  // substr shortens its count at the end of the text, so a name shorter than the prefix compares
  // unequal instead of throwing.
  if (call_name.substr(0, prefix.size()) != prefix) return std::nullopt;
  call_name.remove_prefix(prefix.size());
  auto bar = call_name.find('|');
  // Both halves must be non-empty: "plugin:window", "plugin:|close" and "plugin:window|" are all
  // refused.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == call_name.size()) return std::nullopt;
  // A second bar is refused, so "plugin:a|b|c" cannot be read as an operation named "b|c".
  if (call_name.find('|', bar + 1) != std::string_view::npos) return std::nullopt;
  return OperationKey{std::string(call_name.substr(0, bar)), std::string(call_name.substr(bar + 1))};
}

std::span<const OperationFamily> operation_catalogue() { return kCatalogue; }

// The result points into the constant catalogue and stays valid for the whole run. Names are
// compared exactly, and an unknown family gives nullptr, which callers must expect.
const OperationFamily* find_family(std::string_view family) {
  for (const auto& f : kCatalogue) {
    if (f.family == family) return &f;
  }
  return nullptr;
}

Scope default_scope_of(const OperationFamily& family) {
  Scope s;
  // Parsing empty text would throw, so a family without a scope leaves here. The empty scope it
  // gets admits no URL in url_in_scope.
  if (family.default_scope.empty()) return s;
  json j = json::parse(family.default_scope);
  for (const auto& v : j.at("allow")) s.allow.push_back(v);
  for (const auto& v : j.at("deny")) s.deny.push_back(v);
  return s;
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Greedy match with one back-track point: the last '*' seen.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    // The star is tested before the literal comparison; otherwise a '*' in the text would use up
    // the pattern's star as an ordinary character. The star first stands for nothing, and mark
    // remembers where its run began.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more character and matching resumes behind it. For
      // "a*c" on "abcc" the star is met at text index 1; mark then moves to 2 when 'b' fails and
      // to 3 when the pattern ends too early, and the last 'c' completes the match. Earlier stars
      // need no second try, since the latest one can absorb whatever they would.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up, so only stars may be left over: "ab*" matches "ab", but "abc" does not.
  return p == pattern.size();
}

bool url_in_scope(const Scope& scope, std::string_view url) {
  // An entry that is not an object with a string "url" matches nothing, in either list.
  auto matches = [&](const json& entry) {
    if (!entry.is_object()) return false;
    auto it = entry.find("url");
    return it != entry.end() && it->is_string() && wildcard_match(it->get_ref<const std::string&>(), url);
  };
  if (std::any_of(scope.deny.begin(), scope.deny.end(), matches)) return false;
  return std::any_of(scope.allow.begin(), scope.allow.end(), matches);
}

PermissionLayer::PermissionLayer(AllowList list) : list_(std::move(list)) {
  // The loop reads list_, since the parameter has already been moved from. Denied operations are
  // checked as strictly as allowed ones, so a misspelt denial stops construction instead of having
  // no effect.
  for (const auto* m : {&list_.allowed, &list_.denied}) {
    for (const auto& [op, _] : *m) {
      if (!offers(op)) throw std::invalid_argument("the shell offers no operation " + op.call_name());
    }
  }
}

std::optional<Admission> PermissionLayer::judge(const OperationKey& op, const Caller& caller) const {
  // One denying grant that applies to this caller ends the matter, whatever is allowed. A denial
  // for another window or page context is passed over.
  if (auto d = list_.denied.find(op); d != list_.denied.end()) {
    for (const auto& g : d->second) {
      if (grant_admits(g, caller)) return std::nullopt;
    }
  }
  auto it = list_.allowed.find(op);
  if (it == list_.allowed.end()) return std::nullopt;
  Admission a;
  for (const auto& g : it->second) {
    // The grants are returned as pointers into list_, so an Admission must not outlive this layer.
    // All matching grants are collected, not just the first, because each may name its own scope.
    if (grant_admits(g, caller)) a.grants.push_back(&g);
  }
  // An admission returned from here holds at least one grant.
  if (a.grants.empty()) return std::nullopt;
  if (auto s = list_.family_scopes.find(op.family); s != list_.family_scopes.end()) a.family_scope = &s->second;
  return a;
}

// A malformed name is refused in the same way as a forbidden one; the caller cannot tell the two
// apart.
std::optional<Admission> PermissionLayer::judge(std::string_view call_name, const Caller& caller) const {
  auto op = OperationKey::parse(call_name);
  if (!op) return std::nullopt;
  return judge(*op, caller);
}

bool PermissionLayer::admits_command(const Caller& caller) const {
  // No grant ever names a program command, so a judged call is always refused.
  return !list_.judge_app_commands && !caller.remote_url.has_value();
}

}  // namespace vesk::shell
