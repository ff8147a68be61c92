/*
 * Names the tray, the window it controls and the menu's items. Each kMenu entry pairs a menu-event
 * id, the same constant the tray's action table matches, with the label shown.
 */
#pragma once

#include <array>
#include <string_view>

// Fixed texts of the tray.
namespace vantori::tray::texts {

struct MenuEntry {
  std::string_view id;
  std::string_view text;
};

inline constexpr std::string_view kTrayId = "tray";
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kShowItem = "show";
inline constexpr std::string_view kHideItem = "hide";
inline constexpr std::string_view kQuitItem = "quit";
// In menu order; all enabled, without accelerator.
inline constexpr std::array<MenuEntry, 3> kMenu{{
    {kShowItem, "显示"},
    {kHideItem, "隐藏"},
    {kQuitItem, "退出"},
}};
// Written to standard output just before the quit action runs.
inline constexpr std::string_view kQuitLine = "quit click";
inline constexpr std::string_view kNoIcon = "the application has no default window icon";

}  // namespace vantori::tray::texts
