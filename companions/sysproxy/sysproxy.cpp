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
// they are, with what it is about to write over them, in the client's state folder:
// desktop-proxy.json in $XDG_STATE_HOME/IDENTIFIER (~/.local/state/IDENTIFIER without it),
// owner-only, in the format proxy_record.h gives, with the program that ran it (set 2's
// parent) as the record's owner. A record that is there already is put back first (see below),
// so that the new one holds the user's settings as they are now.
//
// set 1 (run by the page, and by the client at its start and at its end):
// - a record whose owner is a copy of the client that still runs, and is not the caller (set
//   1's parent), belongs to a copy that is accelerating now: the desktop and the record are
//   left as they are. An owner that is no copy of the client (a shell that ran sysproxy by
//   hand, the session's reaper that took over an ended copy's sysproxy) counts as ended;
// - otherwise the recorded settings are put back as put_back.h says: what set 2 wrote goes back
//   to what the user had, and what the user has changed since stays. The record then goes; when
//   the user has changed something since, it is moved aside as desktop-proxy.json.broken-STAMP
//   and a line on standard error says which settings stay and where the record is;
// - without a record, only the client's own proxy is turned off (mode none, when the desktop
//   is in manual mode with the http server 127.0.0.1 and the page's bypass list), and any other
//   setting left alone; with a settings backend that keeps nothing, there is nothing to do.
// A record that cannot be read or is larger than 64 KiB is reported and moved aside; set 1 then
// goes on as without a record.
//
// set 1 and set 2 take turns: each holds the lock desktop-proxy.lock in the state folder for its
// whole run. Either may be ended at any moment; the next set 1 finishes what it left.
//
// Exit codes of set 1, by which the client knows whether a local proxy that an ended copy left
// running may be ended:
//   0 the desktop no longer points at the local proxy of an ended copy: the settings are put
//     back (with the user's later ones kept), or nothing was to be done, or the record is a
//     running copy's;
//   3 the same, but the user's recorded settings are lost: the record could not be read (it is
//     moved aside where it can be) and only the client's own proxy is turned off;
//   1 the desktop may still point at the client's local proxy: a setting is locked or not
//     stored, or another sysproxy did not let go of the lock, and a record is kept for a later
//     try;
//   2 bad command line.
// Exit codes of set 2: 0 done; 1 the setting cannot be written, or the record cannot be written
// (then nothing is changed); 2 bad command line.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/command_line.h"
#include "common/process_table.h"
#include "files/file_lock.h"
#include "files/owner_files.h"
#include "result/result.h"
#include "sysproxy/desktop_proxy_settings.h"
#include "sysproxy/proxy_record.h"
#include "sysproxy/put_back.h"
#include "sysproxy/sysproxy_texts.h"
#include "text/ascii.h"
#include "text/decimal.h"

namespace vantori::sysproxy {
namespace {

constexpr const char* kRecordName = "desktop-proxy.json";
constexpr const char* kLockName = "desktop-proxy.lock";
// Far longer than any run of set 1 or set 2 takes; a sysproxy that holds the lock longer hangs.
constexpr std::chrono::seconds kLockPatience{10};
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
    // at most three digits, as an address writes an octet
    auto value = octet.size() <= 3 ? text::read_decimal<unsigned>(octet, 255) : std::nullopt;
    if (!value) return std::string(entry);
    octets.push_back(*value);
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
  auto port = text::read_port(server.substr(colon + 1), text::PortZero::refused);
  if (host.empty() || !port) {
    return failure("the proxy must be given as HOST:PORT with a port from 1 to 65535");
  }
  options.enable = true;
  options.host = std::string(host);
  options.port = *port;
  options.ignore_hosts = split_bypass_list(args[3]);
  return options;
}

// Runs before each change of the desktop's settings or of the record. The test build ends itself
// there, before change number $SYSPROXY_END_BEFORE_CHANGE (from 1), as a kill at that moment
// would; so its tests can end it at every point of a run.
void before_change() {
#ifdef VANTORI_SYSPROXY_CHANGE_POINTS
  static int changes = 0;
  static const char* end_before = std::getenv("SYSPROXY_END_BEFORE_CHANGE");
  if (end_before && ++changes == std::atoi(end_before)) ::raise(SIGKILL);
#endif
}

int fail(std::string_view message) { return companions::report_failure(texts::kProgram, message); }

// A line on standard error about something left over, where what was asked for is done.
int note(std::string_view message) {
  return companions::report_failure(texts::kProgram, message, companions::kExitOk);
}

VariantPtr text_value(std::string_view text) {
  return VariantPtr(g_variant_ref_sink(g_variant_new_string(std::string(text).c_str())));
}

VariantPtr texts_value(const std::vector<std::string>& texts) {
  std::vector<const char*> items;
  for (const auto& text : texts) items.push_back(text.c_str());
  return VariantPtr(g_variant_ref_sink(g_variant_new_strv(items.data(), std::ssize(items))));
}

// What set 2 writes, in kClientProxyKeys' order; without a port (nullopt), any port stands for
// the one written.
KeyEntries client_proxy(std::string_view host, std::optional<int> port,
                        const std::vector<std::string>& ignore_hosts) {
  auto port_value = [&]() -> KeyState {
    if (!port) return {true, nullptr};
    return set_to(VariantPtr(g_variant_ref_sink(g_variant_new_int32(*port))));
  };
  KeyEntries written;
  for (const char* schema : {kHttpSchema, kHttpsSchema}) {
    written.push_back({{schema, "host"}, set_to(text_value(host))});
    written.push_back({{schema, "port"}, port_value()});
  }
  written.push_back({{kProxySchema, "ignore-hosts"}, set_to(texts_value(ignore_hosts))});
  written.push_back({kMode, set_to(text_value("manual"))});
  return written;
}

// What the earlier version wrote, which its record did not keep: the page's proxy on the build's
// bypass list.
KeyEntries written_before_it_was_recorded() {
  return client_proxy(kClientHost, std::nullopt, split_bypass_list(kClientBypassList));
}

bool holds(SettingsBySchema& settings, const KeyName& name, VariantPtr value) {
  return settings.read(name).same_as(set_to(std::move(value)));
}

// Without a record, only what the client itself sets is undone: manual mode with the http
// server on 127.0.0.1 and exactly the page's bypass list. Anything else is the user's own.
bool is_client_proxy(SettingsBySchema& settings) {
  return holds(settings, kMode, text_value("manual")) &&
         holds(settings, {kHttpSchema, "host"}, text_value(kClientHost)) &&
         holds(settings, {kProxySchema, "ignore-hosts"},
               texts_value(split_bypass_list(kClientBypassList)));
}

Result<void> turn_off_client_proxy(SettingsBySchema& settings) {
  if (!is_client_proxy(settings)) return {};
  return write_keys({{kMode, set_to(text_value("none"))}}, settings);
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

// "kept as PATH" for a record moved aside, or why it is not.
std::string move_record_aside(const std::string& folder) {
  before_change();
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

// Waits for the turn of this sysproxy: set 1 and set 2 take turns on the lock in the state folder.
Result<files::FileLock> take_turn(const std::string& folder) {
  auto lock = files::take_lock(folder, kLockName, kLockPatience);
  if (!lock) return lock;
  // A save that was cut short left its temporary file, which no record needs.
  auto removed = files::remove_file(folder, kRecordName + std::string(files::kSavingSuffix));
  if (!removed) return failure(std::move(removed).error());
  return lock;
}

// The user's settings put back over what the record says was written.
Result<PutBack> put_record_back(const Record& record, SettingsBySchema& settings) {
  auto plan =
      plan_put_back(record.user_settings,
                    record.written ? *record.written : written_before_it_was_recorded(), settings);
  auto written = write_keys(plan.writes, settings);
  if (!written) return failure(std::move(written).error());
  return plan;
}

// Records the settings as they are, what set 2 is about to write and the program that runs set 2
// as the owner. A record that is there already is put back first, so that the settings recorded
// are the user's as they are now, whichever copy wrote it; this copy, whose local proxy the
// desktop points at from now on, becomes its owner, so that only its set 1 puts them back.
Result<void> record_desktop_proxy(const std::string& folder, const KeyEntries& written,
                                  SettingsBySchema& settings) {
  auto existing = read_record(folder);
  if (!existing) return failure(std::move(existing).error());
  auto owner = processes::identify_process(::getppid());
  if (!owner) return failure("the program that runs sysproxy cannot be told from /proc");
  if (*existing) {
    auto parsed = parse_record(**existing);
    // one that cannot be read is set 1's to set aside
    if (!parsed) return {};
    auto put_back = put_record_back(*parsed, settings);
    if (!put_back) return failure(std::move(put_back).error());
  }
  auto text = record_text(read_desktop_proxy(settings), written, *owner);
  before_change();
  return files::write_file_atomically(folder, kRecordName, text);
}

// set 2: the user's settings are recorded before anything changes.
int set_client_proxy(const Options& options) {
  // The turn first: the settings backend may read the settings once, when it is first asked.
  auto folder = files::open_state_folder(VANTORI_IDENTIFIER);
  if (!folder) return fail(texts::cannot_record(folder.error()));
  auto turn = take_turn(*folder);
  if (!turn) return fail(texts::cannot_record(turn.error()));
  auto ready = check_desktop_settings();
  if (!ready) return fail(ready.error());
  SettingsBySchema settings(&before_change);
  // A locked setting fails here, before a record is left that nothing would need.
  if (!std::all_of(std::begin(kClientProxyKeys), std::end(kClientProxyKeys),
                   [&](const KeyName& name) { return settings.writable(name); })) {
    return fail(kLocked);
  }
  auto written = client_proxy(options.host, options.port, options.ignore_hosts);
  auto recorded = record_desktop_proxy(*folder, written, settings);
  if (!recorded) return fail(texts::cannot_record(recorded.error()));
  auto set = write_keys(written, settings);
  if (!set) return fail(set.error());
  return companions::kExitOk;
}

// What set 1 does without a usable record; `exit_code` when it succeeds.
int turn_off_client_proxy_instead(SettingsBySchema& settings, int exit_code) {
  auto turned_off = turn_off_client_proxy(settings);
  return turned_off ? exit_code : fail(turned_off.error());
}

// Whether the process runs the client's executable (by its name, so that a copy installed
// elsewhere counts too): a copy of the client, rather than the session's reaper that took over a
// parent which ended, or a shell that ran sysproxy by hand.
bool runs_the_client(processes::ProcessId pid) {
  auto process = companions::read_process(pid);
  return process && process->image_name == VANTORI_PRODUCT_NAME;
}

// A record made by another copy of the client that still runs is that copy's to put back.
bool belongs_to_running_copy(const Record& record) {
  if (!record.owner || !processes::still_runs(*record.owner) ||
      !runs_the_client(record.owner->pid)) {
    return false;
  }
  auto caller = processes::identify_process(::getppid());
  return !caller || *caller != *record.owner;
}

// set 1 with a usable record: the user's settings back, with what the user has changed since.
int clear_with_record(const Record& record, const std::string& folder, SettingsBySchema& settings) {
  if (belongs_to_running_copy(record)) return companions::kExitOk;
  // A record that cannot be put back stays for the next try.
  auto put_back = put_record_back(record, settings);
  if (!put_back) return fail(put_back.error());
  if (!put_back->kept.empty()) {
    return note(texts::changed_since(put_back->kept, move_record_aside(folder)));
  }
  // The desktop is the user's again; only the record is left over.
  before_change();
  auto removed = files::remove_file(folder, kRecordName);
  if (!removed) return note(texts::record_not_removed(removed.error()));
  return companions::kExitOk;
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
  // The turn first: the settings backend may read the settings once, when it is first asked.
  auto folder = files::open_state_folder(VANTORI_IDENTIFIER);
  auto turn = folder ? take_turn(*folder) : Result<files::FileLock>(failure(folder.error()));
  if (folder && !turn) return fail(texts::no_turn(turn.error()));
  auto ready = check_desktop_settings();
  if (!ready && nothing_to_undo(folder)) return companions::kExitOk;
  if (!ready) return fail(ready.error());
  SettingsBySchema settings(&before_change);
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
