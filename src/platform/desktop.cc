#include "platform/desktop.h"

#include <gio/gio.h>

#include <memory>

namespace vesk::platform {

namespace fs = std::filesystem;

namespace {

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

std::string take_message(GError* err, const char* fallback) {
  ErrorPtr owned(err);
  return owned && owned->message ? owned->message : fallback;
}

std::string file_uri(const fs::path& path) {
  gchar* raw = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string uri = raw ? raw : "";
  g_free(raw);
  return uri;
}

// The file manager may need to start first; longer than that and the fallback is the better answer.
constexpr int kShowItemsTimeoutMs = 5000;

base::Result<void> show_items(const std::string& uri) {
  GError* err = nullptr;
  // A connection of its own rather than the process-wide one: the bus may come and go (a desktop session
  // started after us), and a reveal is rare enough to pay for the hand-shake.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!address) return base::Error{take_message(err, "the session bus is unreachable")};
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  g_free(address);
  if (!bus) return base::Error{take_message(err, "the session bus is unreachable")};
  const gchar* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr,
      &err);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return base::Error{take_message(err, "the file manager did not answer")};
  g_variant_unref(reply);
  return {};
}

}  // namespace

base::Result<void> open_uri(const std::string& uri) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
    return base::Error{take_message(err, "no application can open this address")};
  }
  return {};
}

base::Result<void> reveal_in_file_manager(const fs::path& path) {
  auto shown = show_items(file_uri(path));
  if (shown.ok()) return {};
  auto opened = open_uri(file_uri(path.parent_path()));
  if (opened.ok()) return {};
  return base::Error{"cannot show the item in a file manager: " + shown.error() + "; " + opened.error()};
}

}  // namespace vesk::platform
