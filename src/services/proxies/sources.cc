/*
 * Gathers the environment's proxy variables and GNOME's settings into one ProxySettings. The
 * variables are joined first and read_gnome appends to the same text, so within each kind the
 * environment's entries come before the desktop's.
 */
#include <gio/gio.h>

#include <cstdlib>

#include "services/proxies/proxies.h"

namespace vesk::proxies {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

void add(std::string& text, const std::string& item) {
  if (item.empty()) return;
  if (!text.empty()) text += ';';
  text += item;
}

// Lower case first, as curl and most tools read them; both are listed, duplicates fall away later.
void add_env(std::string& text, const char* lower, const char* upper, const char* key) {
  for (const char* name : {lower, upper}) {
    std::string v = env(name);
    if (v.empty()) continue;
    add(text, key ? std::string(key) + "=" + v : v);
  }
}

void read_gnome(ProxySettings& out) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return;
  // g_settings_new aborts the process when a schema is not installed, so its presence is tested
  // first. The reference is dropped at once, as only the test needs it.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE);
  if (!schema) return;
  g_settings_schema_unref(schema);
  GSettings* settings = g_settings_new("org.gnome.system.proxy");
  gchar* mode = g_settings_get_string(settings, "mode");
  std::string m = mode ? mode : "";
  g_free(mode);
  if (m == "manual") {
    for (const char* kind : {"https", "http", "socks"}) {
      GSettings* child = g_settings_get_child(settings, kind);
      gchar* host = g_settings_get_string(child, "host");
      gint port = g_settings_get_int(child, "port");
      // An empty host means this kind is not set. A port of 0 is still listed, and proxy_url drops
      // it later.
      if (host && *host) {
        out.static_enabled = true;
        add(out.static_text, std::string(kind) + "=" + host + ":" + std::to_string(port));
      }
      g_free(host);
      g_object_unref(child);
    }
  } else if (m == "auto") {
    gchar* url = g_settings_get_string(settings, "autoconfig-url");
    if (url && *url && out.pac_url.empty()) out.pac_url = url;
    g_free(url);
  }
  g_object_unref(settings);
}

}  // namespace

ProxySettings read_proxy_settings() {
  ProxySettings out;
  add_env(out.static_text, "https_proxy", "HTTPS_PROXY", "https");
  add_env(out.static_text, "http_proxy", "HTTP_PROXY", "http");
  add_env(out.static_text, "all_proxy", "ALL_PROXY", nullptr);
  // Set before read_gnome, which can only turn it on, so the environment's entries count whatever
  // the GNOME mode.
  out.static_enabled = !out.static_text.empty();
  read_gnome(out);
  return out;
}

}  // namespace vesk::proxies
