#include "http_client/proxy.h"

#include <gio/gio.h>

#include <cstdlib>
#include <mutex>

namespace vantori::http_client {
namespace {

// The variable's value under its upper-case name, else under its lower-case name.
std::string variable(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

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

ProxySettings proxy_from_environment(bool& has_any) {
  std::string all = variable("ALL_PROXY", "all_proxy");
  std::string http = std::getenv("REQUEST_METHOD") != nullptr
                         ? std::string()
                         : variable("HTTP_PROXY", "http_proxy");
  std::string https = variable("HTTPS_PROXY", "https_proxy");
  has_any = !all.empty() || !http.empty() || !https.empty();
  return {http.empty() ? all : http, https.empty() ? all : https};
}

ProxySettings proxy_from_desktop() {
  constexpr const char* kSchema = "org.gnome.system.proxy";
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

const ProxySettings& proxy_snapshot() {
  static ProxySettings snapshot;
  static std::once_flag taken;
  std::call_once(taken, [] {
    bool from_environment = false;
    snapshot = proxy_from_environment(from_environment);
    if (!from_environment) snapshot = proxy_from_desktop();
  });
  return snapshot;
}

std::string no_proxy_list() { return variable("NO_PROXY", "no_proxy"); }

}  // namespace vantori::http_client
