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
// (~/.local/state/IDENTIFIER without it), owner-only, in the format desktop_proxy_settings.h
// gives, with the copy of the client that ran it (set 2's parent process) as the record's owner.
// While a record is there, set 2 keeps it, as the settings then are the client's own.
//
// set 1 (run by the page, and by the client at its start and at its end):
// - a record whose owner still runs and is not the caller (set 1's parent) belongs to a copy of
//   the client that is accelerating now: the desktop and the record are left as they are;
// - otherwise, while the desktop holds the client's own proxy (manual mode, http server
//   127.0.0.1 and the page's bypass list), the recorded settings are put back exactly and the
//   record is removed;
// - otherwise the user has set a proxy since, which stays: the record is moved aside as
//   desktop-proxy.json.broken-STAMP, and a line on standard error says where;
// - without a record, only the client's own proxy is turned off (mode none), and any other
//   setting left alone; with a settings backend that keeps nothing, there is nothing to do.
// A record that cannot be read or is larger than 64 KiB is reported and moved aside; set 1 then
// goes on as without a record.
//
// Exit codes of set 1, by which the client knows whether a local proxy that an ended copy left
// running may be ended:
//   0 the desktop no longer points at the local proxy of an ended copy: the settings are put
//     back, or the user's later ones kept, or nothing was to be done, or the record is a
//     running copy's;
//   3 the same, but the user's recorded settings are lost: the record could not be read (it is
//     moved aside where it can be) and only the client's own proxy is turned off;
//   1 the desktop may still point at the client's local proxy: a setting is locked or not
//     stored, and a record is kept for a later try;
//   2 bad command line.
// Exit codes of set 2: 0 done; 1 the setting cannot be written, or the record cannot be written
// (then nothing is changed); 2 bad command line.

#include <unistd.h>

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
#include "sysproxy/desktop_proxy_settings.h"
#include "sysproxy/sysproxy_texts.h"
#include "text/ascii.h"

namespace vantori::sysproxy {
namespace {

constexpr const char* kRecordName = "desktop-proxy.json";
// Far above any record set 2 writes, which is a few KiB.
constexpr std::size_t kRecordMaxBytes = 64 * 1024;
// set 1's exit code when the user's recorded settings are lost.
constexpr int kExitRecordLost = VANTORI_SYSPROXY_RECORD_LOST;
// What the page sets (web/src/biz/desktopProxy.js): its local proxy's address, and the bypass
// list that the build gives the page too.
constexpr std::string_view kClientHost = "127.0.0.1";
constexpr std::string_view kClientBypassList = VANTORI_PROXY_BYPASS_LIST;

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

// A line on standard error about something left over, where what was asked for is done.
int note(std::string_view message) {
  return companions::report_failure(texts::kProgram, message, companions::kExitOk);
}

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

std::string record_path(const std::string& folder) { return folder + "/" + kRecordName; }

// The record's bytes, or nullopt when there is none; one that cannot be used as it stands (a
// link, not a regular file, larger than any record set 2 writes) fails with why.
Result<std::optional<std::string>> read_record(const std::string& folder) {
  auto read = files::read_owner_file(folder, kRecordName, kRecordMaxBytes);
  if (!read) return failure(std::move(read).error());
  if (read->found == files::Found::unusable) return failure(read->why_unusable);
  if (read->found == files::Found::nothing) return std::optional<std::string>();
  return std::optional<std::string>(std::move(read->bytes));
}

// Records the settings as they are, with the copy of the client that runs set 2 as the owner.
// A record that is there already stays the user's, as the settings now may be the client's own;
// it is handed to this copy, whose local proxy the desktop points at from now on, so that only
// this copy's set 1 puts it back.
Result<void> record_desktop_proxy(const std::string& folder, SettingsBySchema& settings) {
  auto existing = read_record(folder);
  if (!existing) return failure(std::move(existing).error());
  auto owner = processes::identify_process(::getppid());
  if (!owner) return failure("the program that runs sysproxy cannot be told from /proc");
  DesktopProxy recorded;
  if (*existing) {
    auto parsed = parse_record(**existing);
    // one that cannot be read is set 1's to set aside
    if (!parsed || parsed->owner == owner) return {};
    recorded = std::move(parsed->settings);
  } else {
    recorded = read_desktop_proxy(settings);
  }
  auto made = files::make_owner_only_folder(folder);
  if (!made) return made;
  return files::write_file_atomically(folder, kRecordName, record_text(recorded, *owner));
}

// "kept as PATH" for a record moved aside, or why it is not.
std::string move_record_aside(const std::string& folder) {
  auto aside = files::move_aside(folder, kRecordName);
  return aside ? "kept as " + folder + "/" + *aside : "not kept aside: " + aside.error();
}

// The record in `folder`, or nullopt when there is none. One that cannot be read or understood
// is moved aside where it can be, and the failure says what became of it.
Result<std::optional<Record>> load_record(const std::string& folder) {
  auto text = read_record(folder);
  if (text && !*text) return std::optional<Record>();
  auto parsed = text ? parse_record(**text) : Result<Record>(failure(text.error()));
  if (parsed) return std::optional<Record>(std::move(*parsed));
  return failure(
      texts::unreadable_record(record_path(folder), parsed.error(), move_record_aside(folder)));
}

// set 2: the user's settings are recorded before anything changes.
int set_client_proxy(const Options& options) {
  auto ready = check_desktop_settings();
  if (!ready) return fail(ready.error());
  SettingsBySchema settings;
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

// A record made by another copy of the client that still runs is that copy's to put back.
bool belongs_to_running_copy(const Record& record) {
  if (!record.owner || !processes::still_runs(*record.owner)) return false;
  auto caller = processes::identify_process(::getppid());
  return !caller || *caller != *record.owner;
}

int put_record_back(const Record& record, const std::string& folder, SettingsBySchema& settings) {
  // A record that cannot be put back stays for the next try.
  auto restored = put_back(record.settings, settings);
  if (!restored) return fail(restored.error());
  // The desktop is the user's again; only the record is left over.
  auto removed = files::remove_file(folder, kRecordName);
  if (!removed) return note(texts::record_not_removed(removed.error()));
  return companions::kExitOk;
}

// set 1 with a usable record: the user's settings back, unless the user has changed them since.
int clear_with_record(const Record& record, const std::string& folder, SettingsBySchema& settings) {
  if (belongs_to_running_copy(record)) return companions::kExitOk;
  if (is_client_proxy(settings)) return put_record_back(record, folder, settings);
  return note(texts::changed_since(move_record_aside(folder)));
}

// set 1 where the desktop's settings cannot be written (a schema missing, a backend that keeps
// nothing): set 2 could not have set anything there either, so with nothing recorded there is
// nothing to undo.
bool nothing_to_undo(const Result<std::string>& folder) {
  if (!folder) return false;
  auto record = files::read_owner_file(*folder, kRecordName, kRecordMaxBytes);
  return record && record->found == files::Found::nothing;
}

// set 1: the user's settings are put back from the record, which then goes.
int clear_client_proxy() {
  auto folder = files::state_folder(VANTORI_IDENTIFIER);
  auto ready = check_desktop_settings();
  if (!ready && nothing_to_undo(folder)) return companions::kExitOk;
  if (!ready) return fail(ready.error());
  SettingsBySchema settings;
  if (!folder) {
    fail(texts::cannot_look_for_record(folder.error()));
    return turn_off_client_proxy_instead(settings, kExitRecordLost);
  }
  auto record = load_record(*folder);
  if (!record) {
    fail(record.error());
    return turn_off_client_proxy_instead(settings, kExitRecordLost);
  }
  if (!*record) return turn_off_client_proxy_instead(settings, companions::kExitOk);
  return clear_with_record(**record, *folder, settings);
}

int run(const Options& options) {
  return options.enable ? set_client_proxy(options) : clear_client_proxy();
}

}  // namespace
}  // namespace vantori::sysproxy

int main(int argc, char** argv) {
  using namespace vantori::sysproxy;
  return vantori::companions::run_program(argc, argv, texts::kProgram, texts::kUsage,
                                          &parse_command_line, &run);
}
