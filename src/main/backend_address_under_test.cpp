/*
 * Swaps a URL's built API base prefix for VANTORI_API_BASE_URL, read once at first call; other
 * URLs, or an unset variable, pass unchanged.
 */
#include <cstdlib>
#include <string_view>

#include "main/backend_address.h"
#include "manifest/build_settings.h"

namespace vantori {

std::string backend_address(std::string url) {
  static const char* replacement = std::getenv("VANTORI_API_BASE_URL");
  std::string_view built = settings::kApiBaseUrl;
  if (replacement == nullptr || !url.starts_with(built)) return url;
  return replacement + url.substr(built.size());
}

}  // namespace vantori
