#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "scratch.h"
#include "services/default_apps/default_apps.h"
#include "shell/command_table.h"
#include "test_app.h"

namespace vesk::default_apps {
namespace {

namespace fs = std::filesystem;

// Private XDG folders for the whole process, set before GIO or xdg-mime read them: the user's own
// associations and applications are never touched.
const std::string& root() {
  static test::TempDir dir("default-apps");
  return dir.path();
}
const bool kPrivateXdg = [] {
  ::setenv("XDG_DATA_HOME", (root() + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root() + "/config").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (root() + "/system").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (root() + "/system-config").c_str(), 1);
  ::unsetenv("XDG_CURRENT_DESKTOP");
  ::unsetenv("DESKTOP_SESSION");
  ::unsetenv("KDE_FULL_SESSION");
  ::unsetenv("GNOME_DESKTOP_SESSION_ID");
  fs::create_directories(root() + "/data/applications");
  fs::create_directories(root() + "/config");
  return true;
}();

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

shell::Answer call(const std::string& name, const std::string& body) {
  test::RecordingApp app;
  shell::Answer out = shell::Answer::of_error("no answer");
  static const shell::CommandTable table{command_rows()};
  EXPECT_TRUE(table.dispatch(app, shell::CommandCall{name, "application/json", body, "main",
                                                      [&](shell::Answer a) { out = std::move(a); }}));
  app.drain();
  return out;
}

shell::json ext_status(const shell::Answer& a, const std::string& ext) {
  auto doc = shell::json::parse(a.body);
  for (const auto& g : doc["groups"]) {
    for (const auto& e : g["exts"]) {
      if (e["ext"] == ext) return e;
    }
  }
  return nullptr;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string store_file() { return root() + "/data/com.tavren.vesknolt/default-open.json"; }

TEST(DefaultApps, StatusApplyAndRestoreAgainstXdgMime) {
  {
    std::ofstream f(root() + "/data/applications/other-pdf.desktop");
    f << "[Desktop Entry]\nType=Application\nName=Other PDF\nExec=/bin/true %f\nMimeType=application/pdf;\n";
  }
  ASSERT_EQ(run("xdg-mime default other-pdf.desktop application/pdf 2>&1"), "");
  ASSERT_EQ(run("xdg-mime query default application/pdf"), "other-pdf.desktop");

  auto status = call("default_open_status", "{}");
  ASSERT_EQ(status.kind, shell::Answer::Kind::Json) << status.body;
  EXPECT_TRUE(status.body.starts_with(R"({"mode":"xdg","groups":[{"id":"markdown","exts":[{"ext":"md","vesk":false,)"))
      << status.body;
  EXPECT_EQ(ext_status(status, "pdf"),
            shell::json::parse(R"({"ext":"pdf","vesk":false,"current":"Other PDF","previous":null})"));
  EXPECT_EQ(ext_status(status, "png")["current"], nullptr);

  auto on = call("default_open_apply", R"({"group":"pdf","enable":true})");
  ASSERT_EQ(on.kind, shell::Answer::Kind::Json) << on.body;
  EXPECT_EQ(run("xdg-mime query default application/pdf"), "com.tavren.vesknolt.desktop");
  EXPECT_EQ(ext_status(on, "pdf"),
            shell::json::parse(R"({"ext":"pdf","vesk":true,"current":"Tavren Vesk","previous":"Other PDF"})"));
  auto stored = parse_store(slurp(store_file()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->previous.at("pdf").id, "other-pdf.desktop");
  // Our entry names this very program.
  std::string entry = slurp(root() + "/data/applications/com.tavren.vesknolt.desktop");
  EXPECT_NE(entry.find("MimeType=text/markdown;image/png;image/jpeg;video/mp4;video/quicktime;application/pdf;"),
            std::string::npos);

  // Enabling again records nothing new: we are never our own previous handler.
  auto again = call("default_open_apply", R"({"group":"pdf","enable":true})");
  EXPECT_EQ(ext_status(again, "pdf")["previous"], "Other PDF");

  auto off = call("default_open_apply", R"({"group":"pdf","enable":false})");
  ASSERT_EQ(off.kind, shell::Answer::Kind::Json) << off.body;
  EXPECT_EQ(run("xdg-mime query default application/pdf"), "other-pdf.desktop");
  EXPECT_EQ(ext_status(off, "pdf"),
            shell::json::parse(R"({"ext":"pdf","vesk":false,"current":"Other PDF","previous":"Other PDF"})"));

  // Unknown groups change nothing.
  std::string before = slurp(store_file());
  for (const char* g : {"Markdown", "", "pdf "}) {
    EXPECT_EQ(call("default_open_apply", std::string(R"({"group":")") + g + R"(","enable":true})").body,
              "unknown group");
  }
  EXPECT_EQ(slurp(store_file()), before);
}

TEST(DefaultApps, StoreIsReadStrictlyAndSetAsideWhenDamaged) {
  const std::pair<const char*, bool> cases[] = {
      {"{}", true},
      {R"({"previous":{}})", true},
      {R"({"previous":{"pdf":{"id":"a.desktop","name":"A","extra":1}},"other":2})", true},
      {"  {\"previous\":{}}\n", true},
      {"{", false},
      {R"({"previous":{"pdf":{"id":"a.desktop"}}})", false},
      {R"({"previous":{"pdf":{"id":1,"name":"A"}}})", false},
      {R"({"previous":{"pdf":{"id":"a","name":"A","name":"B"}}})", false},
      {R"({"previous":{},"previous":{}})", false},
      {R"({"previous":[]})", false},
      {R"({} x)", false},
      {"[]", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(parse_store(text).has_value(), ok) << text;

  Store s;
  s.previous["png"] = {"b.desktop", "B"};
  s.previous["md"] = {"", "Editor"};
  EXPECT_EQ(serialise_store(s),
            "{\n  \"previous\": {\n    \"md\": {\n      \"id\": \"\",\n      \"name\": \"Editor\"\n    },\n"
            "    \"png\": {\n      \"id\": \"b.desktop\",\n      \"name\": \"B\"\n    }\n  }\n}");
  EXPECT_EQ(parse_store(serialise_store(s))->previous.at("md").name, "Editor");

  fs::create_directories(fs::path(store_file()).parent_path());
  for (const auto& e : fs::directory_iterator(fs::path(store_file()).parent_path())) fs::remove(e.path());
  test::write_file(store_file(), "{");
  EXPECT_TRUE(read_store().previous.empty());
  EXPECT_FALSE(fs::exists(store_file()));
  int set_aside = 0;
  for (const auto& e : fs::directory_iterator(fs::path(store_file()).parent_path())) {
    if (e.path().filename().string().starts_with("default-open.json.bad-")) {
      ++set_aside;
      EXPECT_EQ(slurp(e.path().string()), "{");
    }
  }
  EXPECT_EQ(set_aside, 1);
  // An empty object stays where it is.
  test::write_file(store_file(), "{}");
  EXPECT_TRUE(read_store().previous.empty());
  EXPECT_TRUE(fs::exists(store_file()));
}

TEST(DefaultApps, DesktopEntryQuotesThePathWhateverItHolds) {
  const char* paths[] = {"/opt/vesk/vesk", "/opt/Vesk App/vesk", "/opt/a\"b/vesk", "/opt/$HOME/`id`/vesk",
                         "/opt/back\\slash/vesk", "/opt/it's/vesk"};
  for (const char* path : paths) {
    std::string text = desktop_entry_text(path);
    GKeyFile* kf = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_data(kf, text.c_str(), text.size(), G_KEY_FILE_NONE, nullptr)) << path;
    gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
    gint argc = 0;
    gchar** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr)) << exec;
    ASSERT_EQ(argc, 2) << exec;
    EXPECT_STREQ(argv[0], path);
    EXPECT_STREQ(argv[1], "%F");
    g_strfreev(argv);
    g_free(exec);
    g_key_file_free(kf);
  }
  EXPECT_NE(desktop_entry_text("/opt/50%/vesk").find("Exec=\"/opt/50%%/vesk\" %F\n"), std::string::npos);
}

}  // namespace
}  // namespace vesk::default_apps
