#pragma once

#include <optional>
#include <string>

namespace vantori::http_client {

// The proxy that requests of each scheme go through; empty means a direct connection.
struct ProxySettings {
  std::string http;
  std::string https;

  bool operator==(const ProxySettings&) const = default;
};

// The process's proxy settings, taken when the first client is built and kept for the rest of
// the run: ALL_PROXY, HTTP_PROXY and HTTPS_PROXY (upper case first, then lower case; HTTP_PROXY
// not while REQUEST_METHOD is set), else the desktop's proxy settings.
const ProxySettings& proxy_snapshot();

// What the environment alone gives; nothing when no variable names a proxy.
std::optional<ProxySettings> proxy_from_environment();

// The desktop's own proxy settings when they are manual, else a direct connection. Supplied by
// the platform's side (linux/desktop_proxy_lookup.cpp here: GSettings org.gnome.system.proxy).
ProxySettings proxy_from_desktop();

// NO_PROXY (or no_proxy), read anew for every client.
std::string no_proxy_list();

}  // namespace vantori::http_client
