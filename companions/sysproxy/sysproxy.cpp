// sysproxy: points the desktop proxy setting (GSettings org.gnome.system.proxy) at a local
// proxy, and puts the user's own setting back afterwards.
//
//   sysproxy set 2 HOST:PORT "BYPASS-LIST"   mode manual; http and https go to HOST:PORT;
//                                            ignore-hosts from the comma-separated list
//   sysproxy set 1 "" ""                     the user's own setting again
//
// The bypass list comes wrapped in double quotes (they are part of the argument); they are
// removed, and each comma-separated entry becomes one ignore-hosts entry. Entries are written
// the Windows way; the desktop's resolver reads no "127.*", so an address prefix with a
// wildcard becomes the network it names ("127.*" 127.0.0.0/8, "172.16.*" 172.16.0.0/16).
// Other entries (host names, "*.example.com") are kept as they are.
//
// The desktop proxy is the user's. Before set 2 changes anything, it records the settings as
// they are in the client's state folder: desktop-proxy.json in $XDG_STATE_HOME/IDENTIFIER
// (~/.local/state/IDENTIFIER without it), owner-only, in the format desktop_proxy.h gives.
// While a record is there, set 2 keeps it, as the settings then are the client's own. set 1
// puts the recorded settings back exactly and removes the record. Without a record, set 1
// turns off only the client's own proxy (manual mode, http server 127.0.0.1 and the page's
// bypass list) by setting mode none, and leaves any other setting alone. A record that cannot
// be read is reported and moved aside as desktop-proxy.json.broken-STAMP; set 1 then goes on
// as without a record.
// Exit codes: 0 done; 1 the setting cannot be written, the record cannot be written (set 2,
// which then changes nothing), or the record cannot be read (set 1, even when it has turned
// off the client's own proxy, as the user's own setting is lost); 2 bad command line.

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/command_line.h"
#include "files/owner_files.h"
#include "result/result.h"
#include "sysproxy/desktop_proxy.h"
#include "sysproxy/sysproxy_texts.h"
#include "text/ascii.h"

namespace vantori::sysproxy {
namespace {

constexpr const char* kRecordName = "desktop-proxy.json";
constexpr std::size_t kRecordMaxBytes = 64 * 1024;
// What the page sets (web/src/biz/proxyControl.js): its local proxy's address and bypass list.
constexpr std::string_view kClientHost = "127.0.0.1";
constexpr std::string_view kClientBypassList =
    "localhost,127.*,10.*,172.16.*,172.17.*,172.18.*,172.19.*,172.20.*,172.21.*,172.22.*,"
    "172.23.*,172.24.*,172.25.*,172.26.*,172.27.*,172.28.*,172.29.*,172.30.*,172.31.*,"
    "192.168.*";

// The argument positions after the program name: action, mode, server, bypass list.
constexpr std::size_t kArgumentCount = 4;

struct Options {
  bool enable = false;
  std::string host;
  int port = 0;
  std::vector<std::string> ignore_hosts;
};

// "A.*", "A.B.*" or "A.B.C.*" with octets 0 to 255 as the network in CIDR form; anything
// else unchanged.
std::string desktop_bypass_entry(std::string_view entry) {
  constexpr std::string_view kWildcard = ".*";
  if (!entry.ends_with(kWildcard)) return std::string(entry);
  std::string_view prefix = entry.substr(0, entry.size() - kWildcard.size());
  std::vector<unsigned> octets;
  for (std::string_view octet : text::split(prefix, '.')) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(octet.data(), octet.data() + octet.size(), value);
    if (octet.empty() || octet.size() > 3 || error != std::errc() ||
        end != octet.data() + octet.size() || value > 255) {
      return std::string(entry);
    }
    octets.push_back(value);
  }
  if (octets.size() > 3) return std::string(entry);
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
  for (std::string_view entry : text::split(list, ',')) {
    entry = text::trim(entry, " ");
    if (!entry.empty()) entries.push_back(desktop_bypass_entry(entry));
  }
  return entries;
}

Result<Options> parse_command_line(const std::vector<std::string_view>& args) {
  if (args.size() != kArgumentCount) {
    return failure("expected 4 arguments, got " + std::to_string(args.size()));
  }
  if (args[0] != texts::kAction) return failure("unknown action '" + std::string(args[0]) + "'");
  Options options;
  if (args[1] == texts::kModeOff) {
    if (!args[2].empty() || !args[3].empty()) {
      return failure("mode 1 takes two empty arguments");
    }
    return options;
  }
  if (args[1] != texts::kModeProxy) {
    return failure("unknown mode '" + std::string(args[1]) + "' (expected 1 or 2)");
  }
  auto server = args[2];
  auto colon = server.rfind(':');
  if (colon == std::string_view::npos) return failure("the proxy must be given as HOST:PORT");
  auto host = server.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  auto port_text = server.substr(colon + 1);
  int port = 0;
  auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (host.empty() || port_text.empty() || error != std::errc() ||
      end != port_text.data() + port_text.size() || port < 1 || port > 65535) {
    return failure("the proxy must be given as HOST:PORT with a port from 1 to 65535");
  }
  options.enable = true;
  options.host = std::string(host);
  options.port = port;
  options.ignore_hosts = split_bypass_list(args[3]);
  return options;
}

int fail(std::string_view message) { return companions::report_failure(texts::kProgram, message); }

std::vector<std::string> strv_key(GSettings* settings, const char* key) {
  gchar** values = g_settings_get_strv(settings, key);
  std::vector<std::string> texts(values, values + g_strv_length(values));
  g_strfreev(values);
  return texts;
}

// The keys set 2 writes.
constexpr KeyName kClientKeys[] = {
    {kHttpSchema, "host"},  {kHttpSchema, "port"},          {kHttpsSchema, "host"},
    {kHttpsSchema, "port"}, {kProxySchema, "ignore-hosts"}, {kProxySchema, kModeKey},
};

bool client_keys_writable(SettingsBySchema& settings) {
  return std::all_of(std::begin(kClientKeys), std::end(kClientKeys), [&](const KeyName& name) {
    return g_settings_is_writable(settings.get(name.schema), name.key);
  });
}

Result<void> write_client_proxy(const Options& options, SettingsBySchema& settings) {
  GSettings* proxy = settings.get(kProxySchema);
  std::vector<const char*> hosts;
  for (const auto& entry : options.ignore_hosts) hosts.push_back(entry.c_str());
  hosts.push_back(nullptr);
  // The servers first and the mode last, so a reader never sees manual mode with old servers.
  bool written = true;
  for (const char* schema : {kHttpSchema, kHttpsSchema}) {
    GSettings* server = settings.get(schema);
    written = written && g_settings_set_string(server, "host", options.host.c_str()) &&
              g_settings_set_int(server, "port", options.port);
  }
  written = written && g_settings_set_strv(proxy, "ignore-hosts", hosts.data()) &&
            g_settings_set_string(proxy, kModeKey, "manual");
  if (!written) return locked_failure();
  return check_mode_stored(proxy, "manual");
}

// Without a record, only what the client itself sets is undone: manual mode with the http
// server on 127.0.0.1 and exactly the page's bypass list. Anything else is the user's own.
bool is_client_proxy(SettingsBySchema& settings) {
  static const auto client_ignore_hosts = split_bypass_list(kClientBypassList);
  GSettings* proxy = settings.get(kProxySchema);
  return string_key(proxy, kModeKey) == "manual" &&
         string_key(settings.get(kHttpSchema), "host") == kClientHost &&
         strv_key(proxy, "ignore-hosts") == client_ignore_hosts;
}

Result<void> turn_off_client_proxy(SettingsBySchema& settings) {
  if (!is_client_proxy(settings)) return {};
  GSettings* proxy = settings.get(kProxySchema);
  if (!g_settings_set_string(proxy, kModeKey, "none")) return locked_failure();
  return check_mode_stored(proxy, "none");
}

// Records the settings as they are, unless a record is there already: then the settings now
// may be the client's own, and the first record stays the user's.
Result<void> record_desktop_proxy(const std::string& folder, SettingsBySchema& settings) {
  auto existing = files::read_owner_file(folder, kRecordName, kRecordMaxBytes);
  if (!existing) return failure(std::move(existing).error());
  if (existing->found == files::Found::unusable) return failure(existing->why_unusable);
  if (existing->found == files::Found::content) return {};
  auto made = files::make_owner_only_folder(folder);
  if (!made) return made;
  return files::write_file_atomically(folder, kRecordName,
                                      record_text(read_desktop_proxy(settings)));
}

// The record in `folder`, or nullopt when there is none. One that cannot be read or understood
// is moved aside where it can be, and the failure says what became of it.
Result<std::optional<DesktopProxy>> load_record(const std::string& folder) {
  auto text = files::read_owner_file(folder, kRecordName, kRecordMaxBytes);
  if (text && text->found == files::Found::nothing) return std::optional<DesktopProxy>();
  auto parsed = !text ? Result<DesktopProxy>(failure(text.error()))
                : text->found == files::Found::unusable
                    ? Result<DesktopProxy>(failure(text->why_unusable))
                    : parse_record(text->bytes);
  if (parsed) return std::optional<DesktopProxy>(std::move(*parsed));
  auto aside = files::move_aside(folder, kRecordName);
  return failure(texts::unreadable_record(
      folder + "/" + kRecordName, parsed.error(),
      aside ? "kept as " + folder + "/" + *aside : "not kept aside: " + aside.error()));
}

// set 2: the user's settings are recorded before anything changes.
int set_client_proxy(const Options& options, SettingsBySchema& settings) {
  // A locked setting fails here, before a record is left that nothing would need.
  if (!client_keys_writable(settings)) return fail(kLocked);
  auto folder = files::state_folder(VANTORI_IDENTIFIER);
  if (!folder) return fail(texts::cannot_record(folder.error()));
  auto recorded = record_desktop_proxy(*folder, settings);
  if (!recorded) return fail(texts::cannot_record(recorded.error()));
  auto written = write_client_proxy(options, settings);
  if (!written) return fail(written.error());
  return companions::kExitOk;
}

// What set 1 does without a usable record; `exit_code` when it succeeds.
int turn_off_client_proxy_instead(SettingsBySchema& settings, int exit_code) {
  auto turned_off = turn_off_client_proxy(settings);
  return turned_off ? exit_code : fail(turned_off.error());
}

// set 1: the user's settings are put back from the record, which then goes.
int clear_client_proxy(SettingsBySchema& settings) {
  auto folder = files::state_folder(VANTORI_IDENTIFIER);
  if (!folder) {
    fail(texts::cannot_look_for_record(folder.error()));
    return turn_off_client_proxy_instead(settings, companions::kExitFailure);
  }
  auto record = load_record(*folder);
  if (!record) {
    fail(record.error());
    return turn_off_client_proxy_instead(settings, companions::kExitFailure);
  }
  if (!*record) return turn_off_client_proxy_instead(settings, companions::kExitOk);
  // A record that cannot be put back stays for the next try.
  auto restored = put_back(**record, settings);
  if (!restored) return fail(restored.error());
  auto removed = files::remove_file(*folder, kRecordName);
  if (!removed) return fail(texts::record_not_removed(removed.error()));
  return companions::kExitOk;
}

int run(const Options& options) {
  auto ready = check_desktop_settings();
  if (!ready) return fail(ready.error());
  SettingsBySchema settings;
  return options.enable ? set_client_proxy(options, settings) : clear_client_proxy(settings);
}

}  // namespace
}  // namespace vantori::sysproxy

int main(int argc, char** argv) {
  using namespace vantori::sysproxy;
  return vantori::companions::run_program(argc, argv, texts::kProgram, texts::kUsage,
                                          &parse_command_line, &run);
}
