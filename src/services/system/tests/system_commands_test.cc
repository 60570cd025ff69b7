/*
 * Drives the system commands by name through a real command table and compares the kind and JSON
 * text of their answers. Desktop effects are observed through a fake file manager, which runs on
 * its own thread and private session bus and records the URIs it is sent. Several tests change
 * environment variables, which belong to the whole process, so the old values are put back before
 * the next case or test depends on them.
 */
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/desktop.h"
#include "services/system/system_commands.h"
#include "shell/command_table.h"
#include "scratch.h"
#include "test_app.h"

namespace vesk::system {
namespace {

namespace fs = std::filesystem;

// Runs one command as the page would and returns its answer. The app is new for each call while
// the table is built once. `out` starts as an error, so a command that does not reply cannot pass
// for a success. Bodies are JSON text, so a string answer keeps its quotes, as in "\"linux\"".
shell::Answer call(const std::string& name, const std::string& body) {
  test::RecordingApp app;
  shell::Answer out = shell::Answer::of_error("no answer");
  static const shell::CommandTable table{command_rows()};
  EXPECT_TRUE(table.dispatch(app, shell::CommandCall{name, "application/json", body, "main",
                                                      [&](shell::Answer a) { out = std::move(a); }}));
  // Drained before returning, while `out`, which the reply lambda holds by reference, still
  // exists.
  app.drain();
  return out;
}

TEST(SystemCommands, ExternalUrlsAreWebMailAndPhoneOnly) {
  // Covers upper case, schemes outside the list, plain paths, and text without a colon, including
  // the bare word "https".
  const std::pair<const char*, bool> cases[] = {
      {"https://vesk.tavren.app/download", true}, {"http://example.com", true}, {"HTTPS://example.com", true},
      {"mailto:a@b.c", true},  {"tel:+12345", true},
      {"file:///etc/passwd", false}, {"javascript:alert(1)", false}, {"ftp://example.com", false},
      {"vesk://localhost/", false}, {"/usr/bin/xterm", false}, {"xterm", false}, {"", false},
      {"smb://server/share", false}, {"https", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(external_url_allowed(url), ok) << url;
  // The command must apply the same check: the address is refused before the desktop is asked, and
  // the error repeats it.
  auto a = call("open_external", R"({"url":"file:///etc/passwd"})");
  EXPECT_EQ(a.kind, shell::Answer::Kind::Error);
  EXPECT_EQ(a.body, "only http, https, mailto and tel addresses can be opened: file:///etc/passwd");
}

// The empty and the relative path are stopped by the argument layer, the absent file by
// `check_reveal_path`. None of them gets as far as the file manager.
TEST(SystemCommands, RevealChecksThePathFirst) {
  EXPECT_EQ(call("reveal_in_finder", R"({"path":""})").body, "路径是空的，无法在资源管理器中定位");
  EXPECT_EQ(call("reveal_in_finder", R"({"path":"notes.md"})").body, "不是绝对路径，无法在资源管理器中定位：notes.md");
  EXPECT_EQ(call("reveal_in_finder", R"({"path":"/no/such/file.md"})").body,
            "路径不存在，无法在资源管理器中定位：/no/such/file.md");
  EXPECT_EQ(call("reveal_in_finder", R"({})").kind, shell::Answer::Kind::Error);
}

TEST(SystemCommands, HostQueries) {
  // `dir` may be null or a string; the fixed error is the same.
  EXPECT_EQ(call("save_dialog_native", R"({"defaultName":"a.md","dir":null})").body, "native save panel only on macOS");
  EXPECT_EQ(call("save_dialog_native", R"({"defaultName":"a.md","dir":"/tmp"})").body,
            "native save panel only on macOS");
  EXPECT_EQ(call("has_native_chrome", "{}").body, "false");
  EXPECT_EQ(call("host_telemetry_platform", "{}").body, "\"linux\"");
#if defined(__x86_64__)
  EXPECT_EQ(call("host_arch", "{}").body, "\"x86_64\"");
#endif
  // The total the system reports, not the free amount.
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  // The first line of /proc/meminfo holds the label "MemTotal:" and then the amount in kB, so two
  // reads are enough. The label is asserted before the number is used.
  meminfo >> key >> kib;
  ASSERT_EQ(key, "MemTotal:");
  auto a = call("system_memory_bytes", "{}");
  ASSERT_EQ(a.kind, shell::Answer::Kind::Json);
  // The command answers in bytes and the kernel file in units of 1024, so 17179869184 has to match
  // 16777216.
  EXPECT_EQ(std::stoull(a.body) / 1024, kib);
}

// Sets or removes an environment variable for one scope.
class EnvVar {
 public:
  // The old value is copied into a string, because the pointer from getenv may go stale once
  // setenv runs. An empty optional for `value` removes the variable.
  EnvVar(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  // A variable that was not set before is removed again rather than left empty.
  ~EnvVar() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers here pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SystemCommands, InternalDeviceMarkerInTheHomeFolder) {
  test::TempDir dir("internal");
  const std::string with_file = dir / "file", with_folder = dir / "folder", with_link = dir / "link",
                    with_broken = dir / "broken", bare = dir / "bare", profile = dir / "profile";
  // Each case gets a home folder of its own. `bare` gets no marker, and `profile` serves as the
  // USERPROFILE folder.
  for (const auto& d : {with_file, with_folder, with_link, with_broken, bare, profile}) fs::create_directories(d);
  test::write_file(with_file + "/.vesk-internal", "");
  fs::create_directories(with_folder + "/.vesk-internal");
  fs::create_symlink(with_file + "/.vesk-internal", with_link + "/.vesk-internal");
  // The target does not exist, so stat, which follows the link, fails and the marker counts as
  // absent.
  fs::create_symlink(dir / "nowhere", with_broken + "/.vesk-internal");
  test::write_file(profile + "/.vesk-internal", "");
  struct Case {
    std::optional<std::string> home, userprofile;
    bool expected;
  };
  const Case cases[] = {
      {with_file, std::nullopt, true},
      {with_folder, std::nullopt, true},
      {with_link, std::nullopt, true},
      {with_broken, std::nullopt, false},
      {bare, std::nullopt, false},
      // HOME wins when set, even without the marker; USERPROFILE only stands in for a missing HOME.
      {bare, profile, false},
      {std::nullopt, profile, true},
      {std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // Both guards end with the loop body, so each case starts from the original environment.
    EnvVar home("HOME", c.home), userprofile("USERPROFILE", c.userprofile);
    EXPECT_EQ(call("is_internal_device", "{}").body, c.expected ? "true" : "false")
        << c.home.value_or("-") << " " << c.userprofile.value_or("-");
  }
}

// A stand-in file manager on a private session bus, answering ShowItems.
class FakeFileManager {
 public:
  // Returns once the service thread has asked for its bus name, so a test can call at once.
  // Starting the test bus also sets DBUS_SESSION_BUS_ADDRESS for this process, which leads session
  // bus clients to it.
  FakeFileManager() {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mu_);
    // The predicate covers a spurious wake-up as well as a thread that was ready before the wait
    // began.
    cv_.wait(lock, [this] { return ready_; });
  }
  // The order matters: the loop is stopped, the join lets `serve` close its connection, and only
  // then does the bus go down.
  ~FakeFileManager() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  // Returns a copy made under the lock, since the method handler appends from the other thread.
  std::vector<std::string> shown() {
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  void serve() {
    GMainContext* ctx = g_main_context_new();
    // GDBus delivers calls on a registered object to the context that is the thread default at
    // registration, so this must come first for the loop below to serve them.
    g_main_context_push_thread_default(ctx);
    loop_ = g_main_loop_new(ctx, FALSE);
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // GDBus checks incoming calls against this description, so the handler sees only ShowItems
    // with a string array and a string.
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/>"
        "</method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
            GDBusMethodInvocation* inv, gpointer self) {
          auto* fm = static_cast<FakeFileManager*>(self);
          GVariantIter* it = nullptr;
          const gchar* startup = nullptr;
          // "as" allocates an iterator that has to be freed, while "&s" borrows text owned by
          // `params`.
          g_variant_get(params, "(as&s)", &it, &startup);
          const gchar* uri = nullptr;
          std::lock_guard lock(fm->mu_);
          while (g_variant_iter_next(it, "&s", &uri)) fm->shown_.emplace_back(uri);
          g_variant_iter_free(it);
          // Replies after the URIs are stored, so a caller that waits for the reply finds them in
          // `shown()`. A null value stands for an empty result.
          g_dbus_method_invocation_return_value(inv, nullptr);
        },
        nullptr, nullptr, {}};
    g_dbus_connection_register_object(conn, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    // The name is requested after the object is registered, so a call sent to the name finds the
    // object in place.
    GVariant* owned = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    {
      // `ready_` is set whatever the bus answered, so the constructor does not hang if the name
      // was refused. It also publishes `loop_`, written earlier on this thread, to the thread that
      // waits.
      std::lock_guard lock(mu_);
      ready_ = true;
    }
    cv_.notify_all();
    g_main_loop_run(loop_);
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop_);
    // The context has to be popped on the thread that pushed it, before the last reference is
    // dropped.
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  GTestDBus* bus_ = nullptr;
  GMainLoop* loop_ = nullptr;
  // Started in the constructor body, when the members declared after it, such as the mutex,
  // already exist.
  std::thread thread_;
  // Guards `ready_` and `shown_`, which both threads use.
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  std::vector<std::string> shown_;
};

// First reveals a real file through the fake service, then tries again with a bus address that
// leads nowhere.
TEST(SystemCommands, RevealAsksTheFileManagerOverDBus) {
  char tmpl[] = "/tmp/vesk-reveal-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  fs::path dir = tmpl;
  // The space and the hash must be escaped in the URI, as %20 and %23; a bare hash would begin a
  // fragment.
  fs::path file = dir / "a b#c.md";
  std::ofstream(file) << "x";
  {
    // The inner block stops the service and its bus before the second half changes the bus
    // address.
    FakeFileManager fm;
    auto a = call("reveal_in_finder", R"({"path":")" + file.string() + R"("})");
    EXPECT_EQ(a.body, "null");
    EXPECT_EQ(fm.shown(), (std::vector<std::string>{"file://" + dir.string() + "/a%20b%23c.md"}));
  }
  // No bus and no program for folders: one clear error, nothing shown.
  const char* old_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied, because the setenv below may invalidate the pointer from getenv.
  std::string saved = old_bus ? old_bus : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  auto r = platform::reveal_in_file_manager(file);
  if (old_bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // The text is checked only on failure; success is accepted too, because the machine may have a
  // program for folders.
  if (!r.ok()) {
    EXPECT_NE(r.error().find("cannot show the item in a file manager: "), std::string::npos) << r.error();
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vesk::system
