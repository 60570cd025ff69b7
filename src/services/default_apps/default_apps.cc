#include "services/default_apps/default_apps.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "base/identity.h"
#include "base/utf8.h"
#include "platform/paths.h"

namespace vesk::default_apps {

namespace fs = std::filesystem;
using shell::json;

namespace {

constexpr const char* kStoreName = "default-open.json";

std::mutex& apply_lock() {
  static std::mutex m;
  return m;
}

std::string read_file(const fs::path& p, bool& ok) {
  std::ifstream in(p, std::ios::binary);
  ok = static_cast<bool>(in);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string executable_path() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

struct AppInfoDeleter {
  void operator()(GAppInfo* a) const { g_object_unref(a); }
};
using AppInfoPtr = std::unique_ptr<GAppInfo, AppInfoDeleter>;

AppInfoPtr default_for(std::string_view mime) {
  return AppInfoPtr(g_app_info_get_default_for_type(std::string(mime).c_str(), FALSE));
}

std::optional<std::string> display_name(GAppInfo* app) {
  const char* n = app ? g_app_info_get_display_name(app) : nullptr;
  if (!n || !*n) return std::nullopt;
  return std::string(n);
}

bool is_ours(GAppInfo* app) {
  const char* id = app ? g_app_info_get_id(app) : nullptr;
  return id && desktop_id() == id;
}

const Group* find_group(std::string_view id) {
  for (const auto& g : groups()) {
    if (g.id == id) return &g;
  }
  return nullptr;
}

std::string mime_types_line() {
  std::set<std::string_view> seen;
  std::string out;
  for (const auto& g : groups()) {
    for (const auto& e : g.exts) {
      if (seen.insert(e.mime).second) out += std::string(e.mime) + ";";
    }
  }
  return out;
}

}  // namespace

const std::vector<Group>& groups() {
  static const std::vector<Group> table = {
      {"markdown", {{"md", "text/markdown"}, {"markdown", "text/markdown"}}},
      {"image", {{"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}}},
      {"video", {{"mp4", "video/mp4"}, {"mov", "video/quicktime"}}},
      {"pdf", {{"pdf", "application/pdf"}}},
  };
  return table;
}

std::optional<Store> parse_store(std::string_view text) {
  // nlohmann keeps the last of two equal keys; the store counts that as damage.
  std::vector<std::set<std::string>> keys;
  bool duplicate = false;
  auto cb = [&](int depth, json::parse_event_t ev, json& parsed) {
    (void)depth;
    if (ev == json::parse_event_t::object_start) keys.emplace_back();
    if (ev == json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
    if (ev == json::parse_event_t::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second) {
      duplicate = true;
    }
    return true;
  };
  json doc = json::parse(text.begin(), text.end(), cb, false);
  if (doc.is_discarded() || duplicate || !doc.is_object()) return std::nullopt;
  Store store;
  auto it = doc.find("previous");
  if (it == doc.end()) return store;
  if (!it->is_object()) return std::nullopt;
  for (const auto& [ext, rec] : it->items()) {
    if (!rec.is_object()) return std::nullopt;
    auto id = rec.find("id");
    auto name = rec.find("name");
    if (id == rec.end() || name == rec.end() || !id->is_string() || !name->is_string()) return std::nullopt;
    store.previous[ext] = Previous{id->get<std::string>(), name->get<std::string>()};
  }
  return store;
}

std::string serialise_store(const Store& store) {
  json prev = json::object();
  for (const auto& [ext, p] : store.previous) prev[ext] = json{{"id", p.id}, {"name", p.name}};
  return json{{"previous", prev}}.dump(2);
}

std::optional<std::string> store_path() {
  auto dir = platform::app_data_dir(base::kIdentifier);
  if (!dir.ok()) return std::nullopt;
  return (*dir / kStoreName).string();
}

Store read_store() {
  auto path = store_path();
  if (!path) return {};
  bool ok = false;
  std::string text = read_file(*path, ok);
  if (!ok || !base::is_utf8(text)) return {};
  if (auto store = parse_store(text)) return *store;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
  std::error_code ec;
  fs::rename(*path, *path + ".bad-" + std::to_string(secs < 0 ? 0 : secs), ec);
  return {};
}

base::Result<void> write_store(const Store& store) {
  auto path = store_path();
  if (!path) return base::Error{"no app data dir"};
  std::error_code ec;
  fs::create_directories(fs::path(*path).parent_path(), ec);
  if (ec) return base::Error{ec.message()};
  std::string tmp = *path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << serialise_store(store);
    out.flush();
    if (!out) return base::Error{std::string("cannot write ") + tmp};
  }
  fs::rename(tmp, *path, ec);
  if (ec) return base::Error{ec.message()};
  return {};
}

std::string desktop_id() { return std::string(base::kIdentifier) + ".desktop"; }

std::string desktop_entry_text(const std::string& executable) {
  // Exec quoting: the path goes in double quotes with `"`, `` ` ``, `$` and `\` escaped, and every "%" doubled
  // (the key's own field codes), so no path can add arguments or field codes of its own.
  std::string quoted = "\"";
  for (char c : executable) {
    if (c == '\\') {
      quoted += "\\\\\\\\";  // the value's own escape, then the quoting's: four in the file
      continue;
    }
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += "\"";
  return "[Desktop Entry]\nType=Application\nName=" + std::string(base::kProductName) + "\nExec=" + quoted +
         " %F\nTerminal=false\nNoDisplay=false\nCategories=Office;Viewer;\nMimeType=" + mime_types_line() + "\n";
}

base::Result<void> ensure_desktop_entry() {
  const char* data = g_get_user_data_dir();
  fs::path dir = fs::path(data) / "applications";
  fs::path file = dir / desktop_id();
  std::string exe = executable_path();
  if (exe.empty()) return base::Error{"the program's own path is unknown"};
  // A line break would end the Exec key and start another.
  for (unsigned char c : exe) {
    if (c < 0x20 || c == 0x7f) return base::Error{"the program's path holds a control character"};
  }
  std::string want = desktop_entry_text(exe);
  bool ok = false;
  if (read_file(file, ok) == want && ok) return {};
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return base::Error{ec.message()};
  std::string tmp = file.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << want;
    if (!out.flush()) return base::Error{std::string("cannot write ") + tmp};
  }
  fs::rename(tmp, file, ec);
  if (ec) return base::Error{ec.message()};
  return {};
}

json build_status(const Store& store) {
  json groups_out = json::array();
  for (const auto& g : groups()) {
    json exts = json::array();
    for (const auto& e : g.exts) {
      AppInfoPtr app = default_for(e.mime);
      auto name = display_name(app.get());
      auto prev = store.previous.find(std::string(e.ext));
      exts.push_back(json::array({std::string(e.ext), is_ours(app.get()), name ? json(*name) : json(nullptr),
                                  prev != store.previous.end() ? json(prev->second.name) : json(nullptr)}));
    }
    groups_out.push_back(json::array({std::string(g.id), exts}));
  }
  return groups_out;
}

// Members in the page's order (nlohmann's objects sort their keys).
std::string status_text(std::string_view mode, const json& rows) {
  std::string out = "{\"mode\":" + json(std::string(mode)).dump() + ",\"groups\":[";
  bool first_group = true;
  for (const auto& g : rows) {
    out += first_group ? "" : ",";
    first_group = false;
    out += "{\"id\":" + g[0].dump() + ",\"exts\":[";
    bool first = true;
    for (const auto& e : g[1]) {
      out += first ? "" : ",";
      first = false;
      out += "{\"ext\":" + e[0].dump() + ",\"vesk\":" + e[1].dump() + ",\"current\":" +
             e[2].dump(-1, ' ', false, json::error_handler_t::replace) +
             ",\"previous\":" + e[3].dump(-1, ' ', false, json::error_handler_t::replace) + "}";
    }
    out += "]}";
  }
  return out + "]}";
}

namespace {

base::Result<void> set_default(const std::string& id, std::string_view mime) {
  GDesktopAppInfo* info = g_desktop_app_info_new(id.c_str());
  if (!info) return base::Error{"no desktop entry " + id};
  GError* err = nullptr;
  gboolean ok = g_app_info_set_as_default_for_type(G_APP_INFO(info), std::string(mime).c_str(), &err);
  g_object_unref(info);
  if (!ok) {
    std::string msg = err ? err->message : "cannot set the default application";
    if (err) g_error_free(err);
    return base::Error{msg};
  }
  return {};
}

}  // namespace

base::Result<json> apply_group(std::string_view group_id, bool enable) {
  const Group* group = find_group(group_id);
  if (!group) return base::Error{"unknown group"};
  std::lock_guard lock(apply_lock());
  Store store = read_store();
  if (enable) {
    for (const auto& e : group->exts) {
      AppInfoPtr app = default_for(e.mime);
      if (is_ours(app.get())) continue;
      auto name = display_name(app.get());
      if (!name) continue;
      const char* id = g_app_info_get_id(app.get());
      store.previous[std::string(e.ext)] = Previous{id ? id : "", *name};
    }
    if (auto w = write_store(store); !w.ok()) return base::Error{w.error()};
    if (auto d = ensure_desktop_entry(); !d.ok()) return base::Error{d.error()};
    for (const auto& e : group->exts) {
      if (auto s = set_default(desktop_id(), e.mime); !s.ok()) return base::Error{s.error()};
    }
  } else {
    for (const auto& e : group->exts) {
      AppInfoPtr app = default_for(e.mime);
      if (!is_ours(app.get())) continue;
      auto prev = store.previous.find(std::string(e.ext));
      if (prev != store.previous.end() && !prev->second.id.empty() &&
          set_default(prev->second.id, e.mime).ok()) {
        continue;
      }
      // Nothing to go back to: drop the user's own choice for the type, so the system's default holds.
      g_app_info_reset_type_associations(std::string(e.mime).c_str());
    }
  }
  return build_status(read_store());
}

shell::Answer cmd_default_open_status(shell::Invocation&) {
  // The dialog asks for the status before anything is applied: writing our entry now gives GIO time to index
  // it (its folder monitor runs on GLib's worker thread) before `default_open_apply` looks it up by id.
  (void)ensure_desktop_entry();
  try {
    return shell::Answer{shell::Answer::Kind::Json, status_text("xdg", build_status(read_store()))};
  } catch (...) {
    return shell::Answer{shell::Answer::Kind::Json, R"({"mode":"none","groups":[]})"};
  }
}

shell::Answer cmd_default_open_apply(shell::Invocation& inv) {
  std::string group = inv.text("group");
  bool enable = inv.boolean("enable");
  auto r = apply_group(group, enable);
  if (!r.ok()) return shell::Answer::of_error(r.error());
  return shell::Answer{shell::Answer::Kind::Json, status_text("xdg", *r)};
}

namespace {
using shell::CommandKind;
constexpr shell::CommandRow kRows[] = {
    {"default_open_status", CommandKind::Async, "frame", &cmd_default_open_status},
    {"default_open_apply", CommandKind::Async, "frame", &cmd_default_open_apply},
};
}  // namespace

std::span<const shell::CommandRow> command_rows() { return kRows; }

}  // namespace vesk::default_apps
