#pragma once

#include <string>
#include <string_view>

// Fixed texts of the client's own care for the desktop.
namespace vantori::texts {

// The page's quit hook, as the tray's "退出" runs it.
inline constexpr std::string_view kQuitHook = "window.onExit()";
inline constexpr std::string_view kLocalProxyKept =
    "any local proxy this run started keeps running, as the desktop proxy may still point at it";
inline constexpr std::string_view kLeftBehindKept =
    "any local proxy an earlier run left running keeps running, as the desktop proxy may still "
    "point at it; the next start tries again";

inline std::string proxy_not_put_back(std::string_view cause) {
  return "the desktop proxy could not be put back: " + std::string(cause);
}
inline std::string page_not_reloaded(std::string_view cause) {
  return "the page could not be loaded again: " + std::string(cause);
}

}  // namespace vantori::texts
