#pragma once

#include <string_view>

// The origin the app's own page is served from: its scheme and the one host under it. The
// bridge and the permission authority both take a page for the app's own by this one test.
namespace vantori::framework {

inline constexpr std::string_view kAppScheme = "vantori";
inline constexpr std::string_view kAppOrigin = "vantori://localhost";

// Whether the address is a page of the app's own origin.
constexpr bool served_by_app(std::string_view uri) {
  return uri.starts_with(kAppOrigin) && uri.size() > kAppOrigin.size() &&
         uri[kAppOrigin.size()] == '/';
}

}  // namespace vantori::framework
