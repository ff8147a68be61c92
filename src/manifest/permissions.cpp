#include "manifest/permissions.h"

#include <span>
#include <string_view>

#include "framework/fatal_fault.h"
#include "manifest/app_context.h"

namespace vantori::manifest {
namespace {

using framework::ArgumentsKind;
using framework::CommandEntry;
using framework::Grant;
using framework::PermissionAuthority;
using framework::Scope;
using framework::ScopeId;

// Every grant is for this window alone.
constexpr std::string_view kWindow = "main";

// clang-format off
// The granted operations, by facility. The first nine facilities are the framework's core
// set; this client does not provide them, so a granted call of one is answered with the
// bridge's error for a name it cannot route.
constexpr std::string_view kApp[] = {
    "name", "version", "identifier", "framework_version", "installer_kind",
    "register_listener", "remove_listener",
};
constexpr std::string_view kEvent[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view kImage[] = {"from_rgba", "from_bytes", "from_path", "rgba", "size"};
constexpr std::string_view kMenu[] = {
    "new", "create_default", "append", "prepend", "insert", "remove", "remove_at", "items",
    "get", "popup", "set_as_app_menu", "set_as_window_menu",
    // the next two exist on macOS only
    "set_as_help_menu", "set_as_window_list_menu",
    "set_accelerator", "set_checked", "set_enabled", "set_icon", "set_text",
    "is_checked", "is_enabled", "text",
};
constexpr std::string_view kPath[] = {
    "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
    "resolve_directory",
};
constexpr std::string_view kResources[] = {"close"};
constexpr std::string_view kTray[] = {
    "new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
    "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
    "set_visible",
};
constexpr std::string_view kWebview[] = {"list", "position", "size", "toggle_devtools"};
// Read-only queries, and toggling maximize; nothing that shows, hides, closes, moves,
// resizes, retitles or focuses the window.
constexpr std::string_view kWindowOperations[] = {
    "list", "available_monitors", "current_monitor", "primary_monitor", "monitor_from_point",
    "cursor_position", "inner_position", "outer_position", "inner_size", "outer_size",
    "scale_factor", "theme", "title", "is_always_on_top", "is_closable", "is_decorated",
    "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
    "is_minimizable", "is_minimized", "is_resizable", "is_visible", "toggle_maximize",
};
constexpr std::string_view kHttp[] = {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel"};
constexpr std::string_view kNotification[] = {
    "is_permission_granted", "request_permission", "permission_state", "check_permissions",
    "notify", "show", "batch", "cancel", "get_pending", "get_active", "remove_active",
    "register_action_types", "register_listener", "create_channel", "delete_channel",
    "list_channels",
};
constexpr std::string_view kOs[] = {
    "arch", "exe_extension", "family", "locale", "os_type", "platform", "version",
};
constexpr std::string_view kProcess[] = {"exit", "restart"};
constexpr std::string_view kShell[] = {"execute", "spawn", "kill", "open"};
constexpr std::string_view kStore[] = {
    "load", "get_store", "get", "set", "has", "delete", "clear", "reset", "keys", "values",
    "entries", "length", "reload", "save",
};

// clang-format on

struct FacilityGrants {
  std::string_view facility;
  std::span<const std::string_view> operations;
};

constexpr FacilityGrants kGrants[] = {
    {"app", kApp},
    {"event", kEvent},
    {"image", kImage},
    {"menu", kMenu},
    {"path", kPath},
    {"resources", kResources},
    {"tray", kTray},
    {"webview", kWebview},
    {"window", kWindowOperations},
    {"http", kHttp},
    {"notification", kNotification},
    {"os", kOs},
    {"process", kProcess},
    {"shell", kShell},
    {"store", kStore},
};

// The programs that the page may run to their end, in this order.
Scope execute_scope() {
  Scope scope;
  scope.allowed_commands = {
      // No executable bears this name, so running it always fails and the page makes its
      // own device identifier.
      {"get-uuid", "[guid]::NewGuid().ToString()", ArgumentsKind::none, {}, false},
      {"find-radazaz",
       "tasklist",
       ArgumentsKind::fixed,
       {"/FO", "LIST", "/FI", "ImageName eq radazaz.exe"},
       false},
      {"excludedportrange",
       "netsh",
       ArgumentsKind::fixed,
       {"interface", "ipv4", "show", "excludedportrange", "protocol=tcp"},
       false},
      {"sysproxy", "", ArgumentsKind::any, {}, true},
      {"kill-radazaz", "taskkill", ArgumentsKind::fixed, {"/f", "/im", "radazaz.exe"}, false},
  };
  return scope;
}

// The programs that the page may start and leave running.
Scope spawn_scope() {
  Scope scope;
  scope.allowed_commands = {{"radazaz", "", ArgumentsKind::any, {}, true}};
  return scope;
}

framework::UrlPattern require_url_pattern(std::string_view glob) {
  auto pattern = framework::UrlPattern::compile(glob);
  if (!pattern) framework::fatal_fault("\"" + std::string(glob) + "\" is not a URL pattern");
  return *pattern;
}

// Any http or https address, each fetch operation with a scope of its own.
Scope fetch_scope() {
  Scope scope;
  scope.allowed_urls = {require_url_pattern("https://**"), require_url_pattern("http://**")};
  return scope;
}

std::optional<Scope> scope_of(std::string_view facility, std::string_view operation) {
  if (facility == "shell" && operation == "execute") return execute_scope();
  if (facility == "shell" && operation == "spawn") return spawn_scope();
  if (facility == "http") return fetch_scope();
  return std::nullopt;
}

}  // namespace

PermissionAuthority build_permission_authority() {
  PermissionAuthority authority;
  for (const auto& [facility, operations] : kGrants) {
    for (std::string_view operation : operations) {
      Grant grant;
      grant.facility = facility;
      grant.operation = operation;
      grant.windows.push_back(require_window_pattern(kWindow));
      grant.origin = framework::GrantOrigin::local;
      if (auto scope = scope_of(facility, operation)) {
        grant.scope = authority.add_scope(std::move(*scope));
      }
      authority.add(std::move(grant));
    }
  }
  return authority;
}

}  // namespace vantori::manifest
