#include "http_client/proxy.h"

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

}  // namespace

std::optional<ProxySettings> proxy_from_environment() {
  std::string all = variable("ALL_PROXY", "all_proxy");
  std::string http = std::getenv("REQUEST_METHOD") != nullptr
                         ? std::string()
                         : variable("HTTP_PROXY", "http_proxy");
  std::string https = variable("HTTPS_PROXY", "https_proxy");
  if (all.empty() && http.empty() && https.empty()) return std::nullopt;
  return ProxySettings{http.empty() ? all : http, https.empty() ? all : https};
}

const ProxySettings& proxy_snapshot() {
  static ProxySettings snapshot;
  static std::once_flag taken;
  std::call_once(taken, [] {
    // the desktop is asked only when the environment names no proxy
    auto from_environment = proxy_from_environment();
    snapshot = from_environment ? *from_environment : proxy_from_desktop();
  });
  return snapshot;
}

std::string no_proxy_list() { return variable("NO_PROXY", "no_proxy"); }

}  // namespace vantori::http_client
