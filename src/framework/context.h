#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/assets.h"
#include "framework/permissions.h"

namespace vantori::framework {

// A window as the application context describes it; the framework creates the windows marked
// `create` when the event loop first reports ready.
struct WindowConfig {
  std::string label;
  bool create = true;
  std::string page;  // asset path of the page, relative to the app's origin
  std::string title;
  double width = 800;
  double height = 600;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool zoom_hotkeys = false;
  bool scripts_enabled = true;
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;

  // Strict "MAJOR.MINOR.PATCH[-PRE][+BUILD]" without leading zeros; nullopt when malformed.
  static std::optional<SemanticVersion> parse(std::string_view text);
  std::string to_string() const;
  bool operator==(const SemanticVersion&) const = default;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string_view description;  // static text of the executable
  std::string_view authors;      // static text of the executable
  std::string crate_name;
};

struct BuildSettings {
  std::string dev_url;  // development server, parsed as a URL while the context is built
  std::string frontend_dist;
  std::string bundle_icon;
  std::vector<std::string> external_bin;
};

struct AppConfig {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  BuildSettings build;
  std::map<std::string, std::string> facilities;  // per-facility options; empty means defaults
};

struct Icon {
  std::span<const std::uint8_t> rgba;  // rows from the top, 4 bytes a pixel
  int width = 0;
  int height = 0;
};

// Everything the framework needs to build the application, read-only once built.
struct AppContext {
  AppConfig config;
  PackageInfo package;
  AssetRecord assets;
  Icon default_icon;
  PermissionAuthority authority;

  const WindowConfig* window(std::string_view label) const;
};

}  // namespace vantori::framework
