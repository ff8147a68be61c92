// sysproxy: points the desktop proxy setting (GSettings org.gnome.system.proxy) at a local
// proxy, or switches it off.
//
//   sysproxy set 2 HOST:PORT "BYPASS-LIST"   mode manual; http and https go to HOST:PORT;
//                                            ignore-hosts from the comma-separated list
//   sysproxy set 1 "" ""                     mode none
//
// The bypass list comes wrapped in double quotes (they are part of the argument); they are
// removed, and each comma-separated entry becomes one ignore-hosts entry. Entries are written
// the Windows way; the desktop's resolver reads no "127.*", so an address prefix with a
// wildcard becomes the network it names ("127.*" 127.0.0.0/8, "172.16.*" 172.16.0.0/16).
// Other entries (host names, "*.example.com") are kept as they are.
// Exit codes: 0 set, 1 the setting cannot be written, 2 bad command line.

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <charconv>
#include <cstdio>
#include <memory>
#include <ranges>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/command_line.h"

namespace vantori::sysproxy {
namespace {

namespace texts {
constexpr std::string_view kProgram = "sysproxy";
constexpr std::string_view kUsage =
    "usage: sysproxy set 2 HOST:PORT \"BYPASS-LIST\"   use the proxy HOST:PORT for http and "
    "https,\n"
    "                                                except for the comma-separated hosts\n"
    "       sysproxy set 1 \"\" \"\"                     use no proxy\n";
constexpr std::string_view kAction = "set";
constexpr std::string_view kModeOff = "1";
constexpr std::string_view kModeProxy = "2";
}  // namespace texts

constexpr const char* kProxySchema = "org.gnome.system.proxy";
constexpr const char* kHttpSchema = "org.gnome.system.proxy.http";
constexpr const char* kHttpsSchema = "org.gnome.system.proxy.https";

// The argument positions after the program name: action, mode, server, bypass list.
constexpr std::size_t kArgumentCount = 4;

struct Options {
  bool enable = false;
  std::string host;
  int port = 0;
  std::vector<std::string> ignore_hosts;
};

using companions::UsageError;

// "A.*", "A.B.*" or "A.B.C.*" with octets 0 to 255 as the network in CIDR form; anything
// else unchanged.
std::string desktop_bypass_entry(std::string_view entry) {
  constexpr std::string_view kWildcard = ".*";
  if (!entry.ends_with(kWildcard)) return std::string(entry);
  std::vector<unsigned> octets;
  for (auto part : std::views::split(entry.substr(0, entry.size() - kWildcard.size()), '.')) {
    std::string_view octet(part.begin(), part.end());
    unsigned value = 0;
    auto [end, error] = std::from_chars(octet.data(), octet.data() + octet.size(), value);
    if (octet.empty() || octet.size() > 3 || error != std::errc() ||
        end != octet.data() + octet.size() || value > 255) {
      return std::string(entry);
    }
    octets.push_back(value);
  }
  if (octets.empty() || octets.size() > 3) return std::string(entry);
  std::string network;
  for (std::size_t i = 0; i < 4; ++i) {
    network += (i == 0 ? "" : ".") + std::to_string(i < octets.size() ? octets[i] : 0);
  }
  return network + "/" + std::to_string(8 * octets.size());
}

std::vector<std::string> split_bypass_list(std::string_view list) {
  if (list.size() >= 2 && list.front() == '"' && list.back() == '"') {
    list = list.substr(1, list.size() - 2);
  }
  std::vector<std::string> entries;
  while (!list.empty()) {
    auto comma = list.find(',');
    auto entry = list.substr(0, comma);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    if (!entry.empty()) entries.push_back(desktop_bypass_entry(entry));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return entries;
}

std::variant<Options, UsageError> parse_command_line(const std::vector<std::string_view>& args) {
  if (args.size() != kArgumentCount) {
    return UsageError{"expected 4 arguments, got " + std::to_string(args.size())};
  }
  if (args[0] != texts::kAction) return UsageError{"unknown action '" + std::string(args[0]) + "'"};
  Options options;
  if (args[1] == texts::kModeOff) {
    if (!args[2].empty() || !args[3].empty()) {
      return UsageError{"mode 1 takes two empty arguments"};
    }
    return options;
  }
  if (args[1] != texts::kModeProxy) {
    return UsageError{"unknown mode '" + std::string(args[1]) + "' (expected 1 or 2)"};
  }
  auto server = args[2];
  auto colon = server.rfind(':');
  if (colon == std::string_view::npos) return UsageError{"the proxy must be given as HOST:PORT"};
  auto host = server.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  auto port_text = server.substr(colon + 1);
  int port = 0;
  auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (host.empty() || port_text.empty() || error != std::errc() ||
      end != port_text.data() + port_text.size() || port < 1 || port > 65535) {
    return UsageError{"the proxy must be given as HOST:PORT with a port from 1 to 65535"};
  }
  options.enable = true;
  options.host = std::string(host);
  options.port = port;
  options.ignore_hosts = split_bypass_list(args[3]);
  return options;
}

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using SettingsPtr = std::unique_ptr<GSettings, Unref>;

// g_settings_new aborts on a schema that is not installed, so look first.
bool schema_installed(const char* id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return false;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
  if (!schema) return false;
  g_settings_schema_unref(schema);
  return true;
}

// Without dconf or a keyfile, GSettings falls back to a backend that forgets everything at
// exit; writing there would report success for a setting nobody ever sees.
bool backend_keeps_settings() {
  GSettingsBackend* backend = g_settings_backend_get_default();
  std::string_view type = G_OBJECT_TYPE_NAME(backend);
  g_object_unref(backend);
  return type != "GMemorySettingsBackend" && type != "GNullSettingsBackend";
}

int fail(std::string_view message) { return companions::report_failure(texts::kProgram, message); }

int run(const Options& options) {
  for (const char* id : {kProxySchema, kHttpSchema, kHttpsSchema}) {
    if (!schema_installed(id)) {
      return fail("the GSettings schema " + std::string(id) + " is not installed");
    }
  }
  if (!backend_keeps_settings()) {
    return fail("no GSettings backend that keeps settings is available (dconf or keyfile)");
  }
  SettingsPtr proxy(g_settings_new(kProxySchema));
  SettingsPtr http(g_settings_new(kHttpSchema));
  SettingsPtr https(g_settings_new(kHttpsSchema));

  const char* mode = options.enable ? "manual" : "none";
  bool written = true;
  if (options.enable) {
    std::vector<const char*> hosts;
    for (const auto& entry : options.ignore_hosts) hosts.push_back(entry.c_str());
    hosts.push_back(nullptr);
    // The servers first and the mode last, so a reader never sees manual mode with old servers.
    for (GSettings* settings : {http.get(), https.get()}) {
      written = written && g_settings_set_string(settings, "host", options.host.c_str()) &&
                g_settings_set_int(settings, "port", options.port);
    }
    written = written && g_settings_set_strv(proxy.get(), "ignore-hosts", hosts.data());
  }
  written = written && g_settings_set_string(proxy.get(), "mode", mode);
  if (!written) return fail("the desktop proxy settings are locked and cannot be changed");
  g_settings_sync();

  // A backend that could not store the change (dconf without its service) drops it again.
  gchar* stored = g_settings_get_string(proxy.get(), "mode");
  bool kept = std::string_view(stored) == mode;
  g_free(stored);
  if (!kept) return fail("the desktop proxy setting was not stored");
  return companions::kExitOk;
}

}  // namespace
}  // namespace vantori::sysproxy

int main(int argc, char** argv) {
  using namespace vantori::sysproxy;
  return vantori::companions::run_program(argc, argv, texts::kProgram, texts::kUsage,
                                          &parse_command_line, &run);
}
