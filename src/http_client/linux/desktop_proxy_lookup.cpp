// The desktop's proxy settings on Linux: GSettings org.gnome.system.proxy, which GNOME and most
// GLib programs follow.
#include <gio/gio.h>

#include "http_client/proxy.h"

namespace vantori::http_client {
namespace {

constexpr const char* kSchema = "org.gnome.system.proxy";

std::string desktop_entry(GSettings* proxy, const char* scheme) {
  GSettings* settings = g_settings_get_child(proxy, scheme);
  gchar* host = g_settings_get_string(settings, "host");
  gint port = g_settings_get_int(settings, "port");
  std::string address;
  if (host != nullptr && *host != '\0' && port > 0) {
    address = "http://" + std::string(host) + ":" + std::to_string(port);
  }
  g_free(host);
  g_object_unref(settings);
  return address;
}

}  // namespace

ProxySettings proxy_from_desktop() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, kSchema, TRUE) : nullptr;
  if (schema == nullptr) return {};  // no desktop proxy settings on this system
  g_settings_schema_unref(schema);
  GSettings* proxy = g_settings_new(kSchema);
  gchar* mode = g_settings_get_string(proxy, "mode");
  ProxySettings settings;
  if (g_strcmp0(mode, "manual") == 0) {
    settings = {desktop_entry(proxy, "http"), desktop_entry(proxy, "https")};
  }
  g_free(mode);
  g_object_unref(proxy);
  return settings;
}

}  // namespace vantori::http_client
