/*
 * End-to-end tests of sysproxy, which points the desktop's GNOME proxy settings at the client's
 * local proxy ("set 2 ADDRESS LIST") and puts the user's settings back ("set 1"). Each test runs
 * against a Desktop whose keyfile backend and state folder live in fresh temporary directories, so
 * the programs read and write only there. Set 2 saves a record of the user's earlier values, what
 * it wrote over them and its owner process; set 1 restores from it. The tests compare Snapshots
 * taken before and after, inspect or corrupt the record, end sysproxy before each of its changes,
 * and run two copies at once.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/programs.h"

namespace vantori::companions::testing {
namespace {

using Json = nlohmann::json;

// The bypass list exactly as the page passes it: the build's list as one argument, double quotes
// included.
const std::string kPageBypassList = "\"" VANTORI_PROXY_BYPASS_LIST "\"";

// Schema ids as gsettings names them. Desktop::set turns each into a key-file group, so every
// schema passed there has to start with kProxy.
const std::string kProxy = "org.gnome.system.proxy";
const std::string kHttp = "org.gnome.system.proxy.http";
const std::string kHttps = "org.gnome.system.proxy.https";
// Names inside the client's state folder: the record that set 2 writes, and the lock that is left
// in place between runs.
const std::string kRecordName = "desktop-proxy.json";
const std::string kLockName = "desktop-proxy.lock";

struct Setting {
  std::string schema;
  std::string key;
  std::string value;  // as gsettings takes it
};

// The desktop proxy as its readers see it: every key's value, and the keys the user has set
// (the keyfile backend stores exactly those) as "GROUP KEY" with the stored value.
struct Snapshot {
  // The whole output of "gsettings list-recursively", one "schema key value" line per key,
  // defaults included.
  std::string values;
  std::map<std::string, std::string> user_set;
};

// Every group and key of the key file becomes "GROUP KEY" mapped to the stored text. A missing or
// unreadable file gives an empty map, which is the same as a desktop where the user set nothing.
std::map<std::string, std::string> key_file_entries(const std::string& path) {
  std::map<std::string, std::string> entries;
  GKeyFile* file = g_key_file_new();
  if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar** groups = g_key_file_get_groups(file, nullptr);
    for (gchar** group = groups; *group; ++group) {
      gchar** keys = g_key_file_get_keys(file, *group, nullptr, nullptr);
      for (gchar** key = keys; *key; ++key) {
        gchar* value = g_key_file_get_value(file, *group, *key, nullptr);
        entries[std::string(*group) + " " + *key] = value;
        g_free(value);
      }
      g_strfreev(keys);
    }
    g_strfreev(groups);
  }
  g_key_file_free(file);
  return entries;
}

// A missing file gives an empty string rather than an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Only the first line, without its newline, is kept, which is the form the record's owner "boot"
// is compared against.
std::string boot_id() {
  auto id = read_file("/proc/sys/kernel/random/boot_id");
  return id.substr(0, id.find('\n'));
}

// A desktop of its own for each test: the settings in a key file and the client's state in a
// folder that nothing else uses, never the desktop's real ones.
class Desktop {
 public:
  // GSETTINGS_BACKEND selects the backend; "memory" lets a test offer one that keeps nothing.
  // XDG_CONFIG_HOME decides where the keyfile backend stores its file, and XDG_STATE_HOME decides
  // where sysproxy puts its record.
  Environment environment(std::string backend = "keyfile") const {
    return {{"GSETTINGS_BACKEND", backend},
            {"XDG_CONFIG_HOME", config_.path()},
            {"XDG_STATE_HOME", state_.path()}};
  }
  // Runs sysproxy to its end with this desktop's environment and returns its exit status and both
  // outputs.
  Outcome sysproxy(std::vector<std::string> args, std::string backend = "keyfile") const {
    return run_program({kSysproxy, std::move(args), environment(std::move(backend))});
  }
  // The port is only a number in the address; nothing needs to listen on it for the settings to be
  // written.
  Outcome set_client_proxy(const std::string& port = "12000") const {
    return sysproxy({"set", "2", "127.0.0.1:" + port, kPageBypassList});
  }
  Outcome clear_client_proxy() const { return sysproxy({"set", "1", "", ""}); }
  // set 2 run by `parent`, which then stays, as a copy of the client stays while it accelerates:
  // the record's owner. It says "exit 0" once set 2 has succeeded.
  Child set_client_proxy_from(const std::string& parent) const {
    // The parent program execs its first argument, which is sysproxy, with the rest as arguments,
    // waits for it and stays. The record's owner pid is therefore the parent's pid, which is what
    // the owner tests check against.
    return Child(
        {parent, {kSysproxy, "set", "2", "127.0.0.1:12000", kPageBypassList}, environment()});
  }
  // The value comes back exactly as gsettings prints it, with the trailing newline that the
  // expectations include.
  std::string get(const std::string& schema, const std::string& key) const {
    return run_program({kGsettings, {"get", schema, key}, environment()}).out;
  }
  // As the user sets them: into the key file that the keyfile backend keeps, in its own form
  // (the schema's path as the group, the value as GVariant text), as gsettings would, without a
  // process for each key.
  void set(const std::vector<Setting>& settings) const {
    // The existing file is loaded first, so successive set calls add up. A missing file just
    // leaves the key file empty.
    GKeyFile* file = g_key_file_new();
    g_key_file_load_from_file(file, key_file().c_str(), G_KEY_FILE_NONE, nullptr);
    for (const auto& [schema, key, value] : settings) {
      // An ASSERT inside a void helper returns only from set; the calling test goes on.
      ASSERT_TRUE(schema.starts_with(kProxy)) << schema;
      // For example, kHttp becomes "system/proxy" + ".http", and after the dot replacement
      // "system/proxy/http".
      std::string group = "system/proxy" + schema.substr(kProxy.size());
      std::replace(group.begin(), group.end(), '.', '/');
      g_key_file_set_value(file, group.c_str(), key.c_str(), value.c_str());
    }
    // On a fresh desktop the keyfile's folder does not exist yet, and the save would fail without
    // it.
    std::filesystem::create_directories(std::filesystem::path(key_file()).parent_path());
    EXPECT_TRUE(g_key_file_save_to_file(file, key_file().c_str(), nullptr));
    g_key_file_free(file);
  }
  std::string key_file() const { return config_.path() + "/glib-2.0/settings/keyfile"; }
  // values shows what readers of the settings get, while user_set tells a key that was set to its
  // default apart from one left unset; both are compared.
  Snapshot snapshot() const {
    return {run_program({kGsettings, {"list-recursively", kProxy}, environment()}).out,
            key_file_entries(key_file())};
  }
  std::string state_folder() const { return state_.path() + "/" + VANTORI_IDENTIFIER; }
  std::string record() const { return state_folder() + "/" + kRecordName; }
  // The names in the client's state folder, none when there is no such folder; but for the lock
  // that sysproxy's runs take turns on, which stays.
  std::vector<std::string> state_files() const {
    // With the error_code, a missing folder produces an iterator with no entries instead of
    // throwing.
    std::vector<std::string> names;
    std::error_code absent;
    for (const auto& entry : std::filesystem::directory_iterator(state_folder(), absent)) {
      if (entry.path().filename() != kLockName) names.push_back(entry.path().filename());
    }
    return names;
  }

 private:
  // Both folders are removed, with everything in them, when the Desktop goes.
  TemporaryDirectory config_;
  TemporaryDirectory state_;
};

// A stand-in for the client's executable: a program under the client's name that runs another
// and stays.
class ClientStandIn {
 public:
  // The copy differs from kRunThenStay only in its file name, and that name is all that separates
  // the owner cases where the owner is a copy of the client from those where it is not.
  ClientStandIn() { std::filesystem::copy_file(kRunThenStay, path()); }
  std::string path() const { return folder_.path() + "/" VANTORI_PRODUCT_NAME; }

 private:
  TemporaryDirectory folder_;
};

// Both views have to match: equal printed values with different user_set would mean a key changed
// from unset to set at its default.
void expect_same(const Snapshot& after, const Snapshot& before, const std::string& what) {
  EXPECT_EQ(after.values, before.values) << what;
  EXPECT_EQ(after.user_set, before.user_set) << what;
}

// gtest builds a fresh fixture for every test, so every TEST_F gets its own pair of temporary
// folders through Desktop.
class Sysproxy : public ::testing::Test, protected Desktop {};

// Desktop proxies a user may have before the client sets its own.
struct UserSetting {
  std::string what;
  std::vector<Setting> settings;
};

// A manual proxy with both servers and its own bypass list, all set by the user.
const UserSetting kCompanyProxy{"a company proxy",
                                {{kHttp, "host", "'proxy.corp.example'"},
                                 {kHttp, "port", "3128"},
                                 {kHttps, "host", "'proxy.corp.example'"},
                                 {kHttps, "port", "3128"},
                                 {kProxy, "ignore-hosts", "['localhost', '::1', '*.corp.example']"},
                                 {kProxy, "mode", "'manual'"}}};

// The starting points the put-back tests restore: nothing set, a manual company proxy, and an
// autoconfig mode.
const UserSetting kUserSettings[] = {
    {"no proxy, every key at its default", {}},
    kCompanyProxy,
    // ignore-hosts set by the user to its default value, so it must stay set by the user.
    {"an autoconfig address",
     {{kProxy, "autoconfig-url", "'http://wpad.corp.example/proxy.pac'"},
      {kProxy, "ignore-hosts", "['localhost', '127.0.0.0/8', '::1']"},
      {kProxy, "mode", "'auto'"}}},
};

// The list the client writes, as gsettings takes it: what the page's list becomes.
std::string client_ignore_hosts() {
  // A throwaway desktop runs set 2 only to learn how the page's list is stored. The text is cut at
  // the newline so that it can be used as a Setting value.
  Desktop desktop;
  EXPECT_EQ(desktop.set_client_proxy().exit_code, 0);
  std::string stored = desktop.get(kProxy, "ignore-hosts");
  return stored.substr(0, stored.find('\n'));
}

// The double quotes around the list are stripped. "127.*" and "172.16.*" are written as networks,
// and the names are kept as they are.
TEST_F(Sysproxy, SetsManualModeWithBothServersAndTheBypassListWithoutQuotes) {
  auto outcome =
      sysproxy({"set", "2", "127.0.0.1:12000", "\"localhost,127.*,172.16.*,*.corp.example\""});

  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(get("org.gnome.system.proxy", "mode"), "'manual'\n");
  for (std::string schema : {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https"}) {
    EXPECT_EQ(get(schema, "host"), "'127.0.0.1'\n") << schema;
    EXPECT_EQ(get(schema, "port"), "12000\n") << schema;
  }
  EXPECT_EQ(get("org.gnome.system.proxy", "ignore-hosts"),
            "['localhost', '127.0.0.0/8', '172.16.0.0/16', '*.corp.example']\n");
}

TEST_F(Sysproxy, ClearsToModeNone) {
  ASSERT_EQ(sysproxy({"set", "2", "127.0.0.1:1082", kPageBypassList}).exit_code, 0);
  ASSERT_EQ(get("org.gnome.system.proxy", "mode"), "'manual'\n");

  auto outcome = sysproxy({"set", "1", "", ""});

  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(get("org.gnome.system.proxy", "mode"), "'none'\n");
}

// The bracketed IPv6 address is stored without its brackets. A list of just "" is stored as the
// empty string list, which gsettings prints with its type as "@as []".
TEST_F(Sysproxy, ReadsAnUnquotedListAndDropsEmptyEntries) {
  ASSERT_EQ(sysproxy({"set", "2", "[::1]:8080", "a.test, b.test,,"}).exit_code, 0);
  EXPECT_EQ(get("org.gnome.system.proxy", "ignore-hosts"), "['a.test', 'b.test']\n");
  EXPECT_EQ(get("org.gnome.system.proxy.http", "host"), "'::1'\n");
  ASSERT_EQ(sysproxy({"set", "2", "127.0.0.1:8080", "\"\""}).exit_code, 0);
  EXPECT_EQ(get("org.gnome.system.proxy", "ignore-hosts"), "@as []\n");
}

// Per these cases, only one to three decimal octets in 0..255 followed by ".*" become a network,
// with 8 prefix bits per octet ("192.168.1.*" has three octets, giving /24). Too many octets, an
// octet out of range, an empty octet, a second wildcard or a letter keep the entry verbatim.
TEST_F(Sysproxy, WritesWildcardAddressPrefixesAsNetworksAndKeepsEverythingElse) {
  struct Case {
    std::string given;
    std::string stored;
  };
  const Case cases[] = {
      {"10.*", "'10.0.0.0/8'"},
      {"172.16.*", "'172.16.0.0/16'"},
      {"192.168.1.*", "'192.168.1.0/24'"},
      {"*.example.com", "'*.example.com'"},
      {"10.1.2.3.*", "'10.1.2.3.*'"},
      {"256.*", "'256.*'"},
      {"10..*", "'10..*'"},
      {".*", "'.*'"},
      {"10.1.*.*", "'10.1.*.*'"},
      {"a.*", "'a.*'"},
      {"*", "'*'"},
      {"192.168.1.7", "'192.168.1.7'"},
  };
  // The same desktop is reused, so every case after the first is a set 2 over an existing record,
  // and each one must replace the list.
  for (const auto& [given, stored] : cases) {
    ASSERT_EQ(sysproxy({"set", "2", "127.0.0.1:8080", given}).exit_code, 0) << given;
    EXPECT_EQ(get("org.gnome.system.proxy", "ignore-hosts"), "[" + stored + "]\n") << given;
  }
}

// The desktop's own resolver (GLib's GNOME proxy resolver) reads what sysproxy wrote: local
// networks go direct, everything else through the local proxy.
TEST_F(Sysproxy, TheDesktopResolverBypassesTheLocalNetworks) {
  ASSERT_EQ(sysproxy({"set", "2", "127.0.0.1:12000", kPageBypassList}).exit_code, 0);
  // this-> is needed because the local variable being declared has the same name, and inside its
  // own initializer the unqualified name would refer to that variable.
  auto environment = this->environment();
  // the resolver that GNOME sessions use, which reads org.gnome.system.proxy
  environment.emplace_back("GIO_USE_PROXY_RESOLVER", "gnome");
  environment.emplace_back("XDG_CURRENT_DESKTOP", "GNOME");
  auto lookup = run_program(
      {kProxyLookup,
       {"http://127.0.0.5/", "https://192.168.3.4/", "http://10.9.8.7/", "http://localhost/",
        "http://172.20.0.1/", "http://example.com/", "https://8.8.8.8/"},
       environment});

  ASSERT_EQ(lookup.exit_code, 0) << lookup.err;
  // The same local server is named for the https address as for the http one, since set 2 wrote it
  // for both schemas.
  EXPECT_EQ(lookup.out,
            "http://127.0.0.5/ direct://\n"
            "https://192.168.3.4/ direct://\n"
            "http://10.9.8.7/ direct://\n"
            "http://localhost/ direct://\n"
            "http://172.20.0.1/ direct://\n"
            "http://example.com/ http://127.0.0.1:12000\n"
            "https://8.8.8.8/ http://127.0.0.1:12000\n");
}

// The memory backend would lose the setting when the process ends, so set 2 refuses with exit 1.
TEST_F(Sysproxy, RefusesABackendThatWouldForgetTheSetting) {
  auto outcome = sysproxy({"set", "2", "127.0.0.1:1082", kPageBypassList}, "memory");

  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err,
            "sysproxy: no GSettings backend that keeps settings is available (dconf or keyfile)\n");
}

TEST_F(Sysproxy, ABadCommandLineChangesNothing) {
  ASSERT_EQ(sysproxy({"set", "2", "127.0.0.1:1082", kPageBypassList}).exit_code, 0);
  auto before = read_file(key_file());
  ASSERT_NE(before, "");

  // Respectively: set 1 given an address, port 0, and missing arguments. Each must be rejected
  // with exit 2 before anything is touched.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"set", "1", "x", ""}, {"set", "2", "127.0.0.1:0", "\"a\""}, {"set", "1"}}) {
    auto outcome = sysproxy(args);
    EXPECT_EQ(outcome.exit_code, 2) << args.size();
  }

  EXPECT_EQ(get("org.gnome.system.proxy", "mode"), "'manual'\n");
  // A byte-for-byte comparison proves that not even a rewrite with the same values took place.
  EXPECT_EQ(read_file(key_file()), before);
}

TEST_F(Sysproxy, PutsTheUsersOwnSettingsBackExactly) {
  // The page's list, and another, as a build with another list (or an earlier one) gives.
  for (const std::string& bypass_list : {kPageBypassList, std::string("\"a.test,10.*\"")}) {
    // Each pair gets a fresh Desktop. set 2 followed by set 1 must give back both snapshot views
    // exactly, and leave no record behind.
    for (const auto& [user_setting, settings] : kUserSettings) {
      std::string what = user_setting + " with " + bypass_list;
      Desktop desktop;
      desktop.set(settings);
      auto before = desktop.snapshot();

      auto set = desktop.sysproxy({"set", "2", "127.0.0.1:12000", bypass_list});
      ASSERT_EQ(set.exit_code, 0) << what << ": " << set.err;
      ASSERT_EQ(desktop.get(kProxy, "mode"), "'manual'\n") << what;
      auto cleared = desktop.clear_client_proxy();

      EXPECT_EQ(cleared.exit_code, 0) << what << ": " << cleared.err;
      EXPECT_EQ(cleared.err, "") << what;
      expect_same(desktop.snapshot(), before, what);
      EXPECT_EQ(desktop.state_files(), std::vector<std::string>{}) << what << ": a record remains";

      // Nothing left to undo: the user's setting is not the client's.
      EXPECT_EQ(desktop.clear_client_proxy().exit_code, 0) << what;
      expect_same(desktop.snapshot(), before, what + ", cleared twice");
    }
  }
}

// The second set 2 must not record the first one's values as the user's. The record keeps the
// first settings and only updates what was written.
TEST_F(Sysproxy, SettingTheClientsProxyAgainKeepsTheUsersSettings) {
  set(kCompanyProxy.settings);
  auto before = snapshot();
  ASSERT_EQ(set_client_proxy("12000").exit_code, 0);
  Json first = Json::parse(read_file(record()));

  auto again = set_client_proxy("12001");

  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(get(kHttp, "port"), "12001\n");
  Json second = Json::parse(read_file(record()));
  EXPECT_EQ(second["settings"], first["settings"]);
  EXPECT_EQ(second["written"][kHttp]["port"], "12001");
  ASSERT_EQ(clear_client_proxy().exit_code, 0);
  expect_same(snapshot(), before, kCompanyProxy.what);
}

// The record holds version, owner, and settings by schema and key, each with the value and whether
// the key was in the key file, plus written. nlohmann::json keeps object keys sorted, so the key
// lists below come out in alphabetical order.
TEST_F(Sysproxy, RecordsEveryKeyThatDecidesWhereConnectionsGoWithWhetherTheUserSetIt) {
  set(kCompanyProxy.settings);
  ASSERT_EQ(set_client_proxy().exit_code, 0);

  Json recorded = Json::parse(read_file(record()));

  auto entry = [](bool user_set, const std::string& value) {
    return Json{{"user-set", user_set}, {"value", value}};
  };
  EXPECT_EQ(recorded["version"], 1);
  // The test ran set 2, so it is the owner.
  const Json& owner = recorded["owner"];
  EXPECT_EQ(owner.size(), 3u) << owner;
  EXPECT_EQ(owner["pid"], ::getpid());
  // start must be a string made of decimal digits only.
  EXPECT_TRUE(owner["start"].is_string() &&
              std::regex_match(owner["start"].get<std::string>(), std::regex("[0-9]+")))
      << owner;
  // The boot id is kept in the record alongside the pid and start.
  EXPECT_EQ(owner["boot"], boot_id());
  const Json& settings = recorded["settings"];
  std::map<std::string, std::vector<std::string>> keys;
  for (const auto& [schema, of_schema] : settings.items()) {
    for (const auto& [key, value] : of_schema.items()) keys[schema].push_back(key);
  }
  EXPECT_EQ(keys, (std::map<std::string, std::vector<std::string>>{
                      {kProxy, {"autoconfig-url", "ignore-hosts", "mode", "use-same-proxy"}},
                      {"org.gnome.system.proxy.ftp", {"host", "port"}},
                      {kHttp, {"enabled", "host", "port"}},
                      {kHttps, {"host", "port"}},
                      {"org.gnome.system.proxy.socks", {"host", "port"}},
                  }));
  EXPECT_EQ(settings[kProxy]["mode"], entry(true, "'manual'"));
  EXPECT_EQ(settings[kProxy]["ignore-hosts"],
            entry(true, "['localhost', '::1', '*.corp.example']"));
  EXPECT_EQ(settings[kProxy]["autoconfig-url"], entry(false, "''"));
  EXPECT_EQ(settings[kHttp]["host"], entry(true, "'proxy.corp.example'"));
  EXPECT_EQ(settings[kHttps]["port"], entry(true, "3128"));
  EXPECT_EQ(settings["org.gnome.system.proxy.socks"]["port"], entry(false, "0"));
  // What set 2 wrote over them, key by key.
  EXPECT_EQ(recorded["written"],
            (Json{{kProxy, {{"mode", "'manual'"}, {"ignore-hosts", client_ignore_hosts()}}},
                  {kHttp, {{"host", "'127.0.0.1'"}, {"port", "12000"}}},
                  {kHttps, {{"host", "'127.0.0.1'"}, {"port", "12000"}}}}));
}

// With a zero umask the modes come only from sysproxy itself. A folder made earlier with 0755 must
// be tightened to 0700, and the record must be 0600, a regular file owned by the effective user,
// with nothing else in the folder.
TEST_F(Sysproxy, KeepsTheRecordOwnerOnlyWhateverTheUmaskAndAnEarlierFolder) {
  for (bool folder_made_before : {false, true}) {
    Desktop desktop;
    if (folder_made_before) {
      std::filesystem::create_directory(desktop.state_folder());
      ::chmod(desktop.state_folder().c_str(), 0755);
    }
    // The umask belongs to the whole process and is inherited across fork and exec, so it is set
    // to 0 only around the run and restored right after.
    mode_t umask = ::umask(0);
    auto outcome = desktop.set_client_proxy();
    ::umask(umask);
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;

    struct stat folder {};
    struct stat file {};
    ASSERT_EQ(::lstat(desktop.state_folder().c_str(), &folder), 0);
    ASSERT_EQ(::lstat(desktop.record().c_str(), &file), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 07777, 0700u) << folder_made_before;
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(file.st_mode & 07777, 0600u) << folder_made_before;
    EXPECT_EQ(file.st_uid, ::geteuid());
    EXPECT_EQ(desktop.state_files(), std::vector<std::string>{kRecordName}) << "nothing beside it";
  }
}

// With XDG_STATE_HOME unset or relative, the record must go under $HOME/.local/state. The working
// directory is home, so a relative path that was used would resolve elsewhere, inside home, and
// the check for the record would fail.
TEST_F(Sysproxy, KeepsTheRecordBelowHomeWithoutAnAbsoluteXdgStateHome) {
  for (const std::optional<std::string>& xdg_state_home :
       {std::optional<std::string>(), std::optional<std::string>("relative/state")}) {
    Desktop desktop;
    TemporaryDirectory home;
    auto environment = desktop.environment();
    environment.emplace_back("HOME", home.path());
    // Added after the desktop's own XDG_STATE_HOME, so it overrides that one; the empty optional
    // removes the variable altogether.
    environment.emplace_back("XDG_STATE_HOME", xdg_state_home);
    auto run = [&](std::vector<std::string> args) {
      return run_program({kSysproxy, std::move(args), environment, home.path()});
    };
    std::string record = home.path() + "/.local/state/" VANTORI_IDENTIFIER "/" + kRecordName;

    ASSERT_EQ(run({"set", "2", "127.0.0.1:12000", kPageBypassList}).exit_code, 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(record)) << xdg_state_home.value_or("unset");
    ASSERT_EQ(run({"set", "1", "", ""}).exit_code, 0);
    EXPECT_FALSE(std::filesystem::exists(record)) << xdg_state_home.value_or("unset");
    EXPECT_EQ(desktop.get(kProxy, "mode"), "'none'\n");
  }
}

// With no record, set 1 must leave every one of these untouched. Each differs from the client's
// own proxy in exactly one respect: the servers, the port, the list, or the mode.
TEST_F(Sysproxy, WithoutARecordLeavesEveryProxyThatIsNotTheClientsAlone) {
  const std::string client_hosts = client_ignore_hosts();
  const UserSetting not_the_clients[] = {
      kCompanyProxy,
      {"a local proxy of the user's own",
       {{kHttp, "host", "'127.0.0.1'"}, {kHttp, "port", "8118"}, {kProxy, "mode", "'manual'"}}},
      {"the client's bypass list with another server",
       {{kHttp, "host", "'proxy.corp.example'"},
        {kProxy, "ignore-hosts", client_hosts},
        {kProxy, "mode", "'manual'"}}},
      {"the client's server and bypass list, but not in manual mode",
       {{kHttp, "host", "'127.0.0.1'"},
        {kProxy, "ignore-hosts", client_hosts},
        {kProxy, "mode", "'auto'"}}},
  };
  for (const auto& [what, settings] : not_the_clients) {
    Desktop desktop;
    desktop.set(settings);
    auto before = desktop.snapshot();

    auto outcome = desktop.clear_client_proxy();

    EXPECT_EQ(outcome.exit_code, 0) << what << ": " << outcome.err;
    EXPECT_EQ(outcome.err, "") << what;
    expect_same(desktop.snapshot(), before, what);
  }
}

// Settings that match exactly what the client writes, with no record: set 1 may only switch the
// mode to none.
TEST_F(Sysproxy, WithoutARecordTurnsOffTheClientsOwnProxyAndNothingElse) {
  set({{kHttp, "host", "'127.0.0.1'"},
       {kHttp, "port", "12000"},
       {kHttps, "host", "'127.0.0.1'"},
       {kHttps, "port", "12000"},
       {kProxy, "ignore-hosts", client_ignore_hosts()},
       {kProxy, "mode", "'manual'"}});
  auto expected = snapshot();
  // The mode is stored in the key file as a user-set 'none', not removed.
  expected.user_set["system/proxy mode"] = "'none'";
  const std::string manual = "org.gnome.system.proxy mode 'manual'\n";
  auto mode = expected.values.find(manual);
  ASSERT_NE(mode, std::string::npos) << expected.values;
  expected.values.replace(mode, manual.size(), "org.gnome.system.proxy mode 'none'\n");

  auto outcome = clear_client_proxy();

  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  expect_same(snapshot(), expected, "the client's own proxy");
}

// Each turns the record that set 2 wrote into one that cannot be used.
struct Corruption {
  std::string what;
  // make takes the record by value, so each corruption edits its own copy.
  std::string (*make)(Json record);
};

// Each corruption breaks the record in a different way: bad JSON, no content, an unknown version,
// a missing or extra key, a wrong type or range, a bad user-set flag, a bad written entry, an
// incomplete owner, or a size over the limit.
const Corruption kCorruptions[] = {
    {"a write cut short",
     [](Json record) {
       auto text = record.dump();
       // Half the text is cut off, so the JSON is no longer complete.
       return text.substr(0, text.size() / 2);
     }},
    {"an empty file", [](Json) { return std::string(); }},
    {"another version",
     [](Json record) {
       record["version"] = 2;
       return record.dump();
     }},
    {"a key missing",
     [](Json record) {
       record["settings"][kProxy].erase("mode");
       return record.dump();
     }},
    {"a key that is never recorded",
     [](Json record) {
       record["settings"][kHttp]["authentication-user"] = {{"user-set", true}, {"value", "'me'"}};
       return record.dump();
     }},
    {"a value of another type",
     [](Json record) {
       record["settings"][kHttp]["port"]["value"] = "'3128'";
       return record.dump();
     }},
    {"a value out of its range",
     [](Json record) {
       record["settings"][kProxy]["mode"]["value"] = "'sideways'";
       return record.dump();
     }},
    {"user-set neither true nor false",
     [](Json record) {
       record["settings"][kProxy]["mode"]["user-set"] = "yes";
       return record.dump();
     }},
    {"what was written holding a key never written",
     [](Json record) {
       record["written"][kHttp]["enabled"] = "true";
       return record.dump();
     }},
    {"a written value of another type",
     [](Json record) {
       record["written"][kHttp]["port"] = "'12000'";
       return record.dump();
     }},
    {"an owner without its start",
     [](Json record) {
       record["owner"].erase("start");
       return record.dump();
     }},
    {"a whole record padded beyond 64 KiB",
     [](Json record) {
       auto text = record.dump();
       // Trailing spaces keep the JSON valid while making the file exactly 64 KiB + 1 bytes, so
       // only the size limit can reject it. The dump has to be smaller than that for the count to
       // be positive.
       return text + std::string(64 * 1024 + 1 - text.size(), ' ');
     }},
};

// For every corruption, set 1 must exit with the record-lost code, turn the mode to none, rename
// the record aside with its bytes unchanged, and report both paths.
TEST_F(Sysproxy, ARecordThatCannotBeUsedIsReportedAndKeptAsideAndOnlyTheClientsProxyTurnedOff) {
  // The kept-aside name is the record's name plus ".broken-", eight digits, "T", six digits and
  // "Z".
  const std::regex kept_aside(R"(desktop-proxy\.json\.broken-[0-9]{8}T[0-9]{6}Z)");
  for (const auto& [what, make] : kCorruptions) {
    Desktop desktop;
    desktop.set(kCompanyProxy.settings);
    ASSERT_EQ(desktop.set_client_proxy().exit_code, 0) << what;
    std::string broken = make(Json::parse(read_file(desktop.record())));
    // The stream is opened with trunc, so the corrupted text replaces the file completely instead
    // of leaving a tail of the old record.
    std::ofstream(desktop.record(), std::ios::binary | std::ios::trunc) << broken;

    auto outcome = desktop.clear_client_proxy();

    EXPECT_EQ(outcome.exit_code, VANTORI_SYSPROXY_RECORD_LOST) << what;
    EXPECT_EQ(desktop.get(kProxy, "mode"), "'none'\n") << what;
    auto files = desktop.state_files();
    ASSERT_EQ(files.size(), 1u) << what;
    EXPECT_TRUE(std::regex_match(files[0], kept_aside)) << what << ": " << files[0];
    EXPECT_EQ(read_file(desktop.state_folder() + "/" + files[0]), broken) << what;
    EXPECT_TRUE(outcome.err.starts_with("sysproxy: the recorded desktop proxy settings " +
                                        desktop.record() + " cannot be read ("))
        << what << ": " << outcome.err;
    EXPECT_TRUE(outcome.err.ends_with("), the record is kept as " + desktop.state_folder() + "/" +
                                      files[0] + "; only the client's own proxy is turned off\n"))
        << what << ": " << outcome.err;
  }
}

// A plain file where the state folder belongs makes the record impossible to save. set 2 must then
// fail with exit 1 and leave the key file byte for byte as it was, so no setting is written before
// the record is.
TEST_F(Sysproxy, ARecordThatCannotBeWrittenFailsTheSetAndChangesNothing) {
  set(kCompanyProxy.settings);
  auto before = read_file(key_file());
  // A file where the client's state folder belongs.
  std::ofstream(state_folder()) << "not a folder";

  auto outcome = set_client_proxy();

  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_TRUE(outcome.err.starts_with(
      "sysproxy: the desktop proxy settings cannot be recorded, so they are left as they are: "))
      << outcome.err;
  EXPECT_EQ(read_file(key_file()), before);
}

// How set 1 from another process (here the test) finds the record of a copy of the client.
struct OwnerCase {
  std::string what;
  // edit changes the record after set 2, owner_ends kills the owner before set 1,
  // owner_is_a_client runs set 2 under the client's name, and left_alone is the expected result.
  void (*edit)(Json& record);  // what became of the record, or nullptr
  bool owner_ends;
  bool owner_is_a_client;
  bool left_alone;
};

// Per these cases, only a running owner that is a copy of the client and matches the recorded boot
// and start keeps its record and settings. Every other case is put back.
const OwnerCase kOwnerCases[] = {
    {"its copy still runs", nullptr, false, true, true},
    {"its copy has ended", nullptr, true, true, false},
    {"a copy of an earlier boot", [](Json& record) { record["owner"]["boot"] = "an earlier boot"; },
     false, true, false},
    {"a later process under the copy's pid", [](Json& record) { record["owner"]["start"] = "1"; },
     false, true, false},
    {"a record written before owners were", [](Json& record) { record.erase("owner"); }, false,
     true, false},
    // as the session's reaper, or a shell that ran sysproxy by hand
    {"its owner runs but is no copy of the client", nullptr, false, false, false},
};

TEST_F(Sysproxy, LeavesARunningCopysRecordAloneAndPutsBackAnEndedCopys) {
  for (const auto& [what, edit, owner_ends, owner_is_a_client, left_alone] : kOwnerCases) {
    Desktop desktop;
    ClientStandIn client;
    desktop.set(kCompanyProxy.settings);
    auto users = desktop.snapshot();
    auto copy = desktop.set_client_proxy_from(owner_is_a_client ? client.path() : kRunThenStay);
    // read_line waits until the copy reports that set 2 has finished. The wait() in the message is
    // evaluated only when the assertion fails, and it then supplies the copy's stderr.
    ASSERT_EQ(copy.read_line(), "exit 0") << what << ": " << copy.wait().err;
    Json record = Json::parse(read_file(desktop.record()));
    ASSERT_EQ(record["owner"]["pid"], copy.pid()) << what;
    ASSERT_EQ(record["owner"]["boot"], boot_id()) << what;
    if (edit) {
      edit(record);
      std::ofstream(desktop.record(), std::ios::binary | std::ios::trunc) << record.dump();
    }
    // SIGKILL followed by wait reaps the copy, so its pid no longer names a running process when
    // set 1 looks it up.
    if (owner_ends) {
      copy.send_signal(SIGKILL);
      copy.wait();
    }
    // The desktop with the client's proxy in place: what a left-alone case must still show after
    // set 1.
    auto clients = desktop.snapshot();
    auto record_text = read_file(desktop.record());

    auto outcome = desktop.clear_client_proxy();

    EXPECT_EQ(outcome.exit_code, 0) << what << ": " << outcome.err;
    EXPECT_EQ(outcome.err, "") << what;
    if (left_alone) {
      expect_same(desktop.snapshot(), clients, what);
      EXPECT_EQ(read_file(desktop.record()), record_text) << what;
    } else {
      expect_same(desktop.snapshot(), users, what);
      EXPECT_EQ(desktop.state_files(), std::vector<std::string>{}) << what;
    }
  }
}

// A further copy that points the desktop at its own local proxy while the first copy's record
// is there keeps the user's settings of that record and becomes its owner: the first copy's set 1
// then leaves the desktop alone, and the further copy's own puts the user's settings back.
TEST_F(Sysproxy, ASecondCopysSet2TakesTheRecordOverWithTheUsersSettings) {
  Desktop desktop;
  ClientStandIn client;
  desktop.set(kCompanyProxy.settings);
  auto users = desktop.snapshot();
  auto first = desktop.set_client_proxy_from(client.path());
  ASSERT_EQ(first.read_line(), "exit 0") << first.wait().err;
  Json by_first = Json::parse(read_file(desktop.record()));
  auto further = desktop.set_client_proxy_from(client.path());
  ASSERT_EQ(further.read_line(), "exit 0") << further.wait().err;

  Json by_further = Json::parse(read_file(desktop.record()));
  EXPECT_EQ(by_further["owner"]["pid"], further.pid());
  EXPECT_EQ(by_further["settings"], by_first["settings"])
      << "the user's settings, not the first copy's";
  further.send_signal(SIGKILL);
  further.wait();
  auto outcome = desktop.clear_client_proxy();
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  expect_same(desktop.snapshot(), users, "after the further copy's end");
  first.send_signal(SIGKILL);
  first.wait();
}

// What the user changes while the client's proxy is set: the keys the user ends with, whether the
// mode then stays manual as the user's, and the settings that the note names as kept over no
// proxy and over a company proxy (none: nothing kept, no note, the record goes).
struct LaterChange {
  // Per the struct's comment: kept_over_none and kept_over_company are the exact note fragments
  // expected; an empty one means no note and no record left.
  std::string what;
  std::vector<Setting> change;
  bool mode_stays_manual;
  std::string kept_over_none;
  std::string kept_over_company;
};

// Each change touches different keys, so the note names different kept settings; a change to the
// SOCKS server over the company proxy keeps nothing.
const LaterChange kLaterChanges[] = {
    {"one more host bypassed",
     {{kProxy, "ignore-hosts", "['localhost', 'nas.home.example']"}},
     false,
     "the hosts that bypass the proxy",
     "the hosts that bypass the proxy"},
    {"a local proxy of the user's own on another port",
     {{kHttp, "host", "'127.0.0.1'"}, {kHttp, "port", "7890"}},
     true,
     "the mode, the http server",
     "the http server"},
    {"an https server of the user's",
     {{kHttps, "host", "'proxy.home.example'"}, {kHttps, "port", "8080"}},
     true,
     "the mode, the https server",
     "the https server"},
    {"a socks server of the user's",
     {{"org.gnome.system.proxy.socks", "host", "'socks.home.example'"},
      {"org.gnome.system.proxy.socks", "port", "1080"}},
     true,
     "the mode",
     ""},
    {"an autoconfig address",
     {{kProxy, "autoconfig-url", "'http://wpad.home.example/proxy.pac'"},
      {kProxy, "mode", "'auto'"}},
     false,
     "the mode",
     "the mode"},
    {"the proxy turned off", {{kProxy, "mode", "'none'"}}, false, "the mode", "the mode"},
};

// A separate Desktop, meant, is built from the original settings plus the change (and manual mode
// when it stays) to give the exact expected snapshot. A non-empty kept must leave the record
// aside, byte for byte, and print the exact note.
TEST_F(Sysproxy, KeepsWhatTheUserChangedSinceAndPutsBackWhatTheClientWroteBesideIt) {
  const std::regex kept_aside(R"(desktop-proxy\.json\.broken-[0-9]{8}T[0-9]{6}Z)");
  for (const auto& original : {kUserSettings[0], kCompanyProxy}) {
    for (const auto& change : kLaterChanges) {
      std::string what = change.what + " over " + original.what;
      // Which fragment applies depends on the starting point, told apart here by its description.
      const std::string& kept =
          original.what == kCompanyProxy.what ? change.kept_over_company : change.kept_over_none;
      // The desktop the user means to have: what they had, with their change.
      Desktop meant;
      meant.set(original.settings);
      meant.set(change.change);
      // The user's change left the mode manual, and the note names the mode as kept, so the
      // expected desktop keeps it manual.
      if (change.mode_stays_manual) meant.set({{kProxy, "mode", "'manual'"}});
      Desktop desktop;
      desktop.set(original.settings);
      ASSERT_EQ(desktop.set_client_proxy().exit_code, 0) << what;
      desktop.set(change.change);
      auto record = read_file(desktop.record());

      auto outcome = desktop.clear_client_proxy();

      EXPECT_EQ(outcome.exit_code, 0) << what << ": " << outcome.err;
      expect_same(desktop.snapshot(), meant.snapshot(), what);
      auto files = desktop.state_files();
      if (kept.empty()) {
        EXPECT_EQ(outcome.err, "") << what;
        EXPECT_EQ(files, std::vector<std::string>{}) << what;
        continue;
      }
      ASSERT_EQ(files.size(), 1u) << what;
      EXPECT_TRUE(std::regex_match(files[0], kept_aside)) << what << ": " << files[0];
      EXPECT_EQ(read_file(desktop.state_folder() + "/" + files[0]), record) << what;
      EXPECT_EQ(outcome.err,
                "sysproxy: the desktop proxy settings have been changed since the client set its "
                "own: " +
                    kept +
                    " stay as the user set them, and the rest is put back; the settings "
                    "recorded before are kept as " +
                    desktop.state_folder() + "/" + files[0] + "\n")
          << what;
    }
  }
}

// A record without written or owner must still be put back exactly. The user's values are restored
// against what this build itself would write.
TEST_F(Sysproxy, PutsBackARecordOfTheEarlierVersionByTheBuildsOwnSetting) {
  for (const auto& [what, settings] : kUserSettings) {
    Desktop desktop;
    desktop.set(settings);
    auto users = desktop.snapshot();
    ASSERT_EQ(desktop.set_client_proxy().exit_code, 0) << what;
    // as the earlier version wrote it: neither what was written nor the owner
    Json record = Json::parse(read_file(desktop.record()));
    record.erase("written");
    record.erase("owner");
    std::ofstream(desktop.record(), std::ios::binary | std::ios::trunc) << record.dump();

    auto outcome = desktop.clear_client_proxy();

    EXPECT_EQ(outcome.exit_code, 0) << what << ": " << outcome.err;
    EXPECT_EQ(outcome.err, "") << what;
    expect_same(desktop.snapshot(), users, what);
  }
}

// A record's save that an end cut short leaves its temporary file; the next run removes it.
TEST_F(Sysproxy, TheNextRunRemovesWhatASaveCutShortLeft) {
  // A half-written ".saving" file next to the record must be removed by set 1 even when there is
  // no record to restore.
  std::filesystem::create_directories(state_folder());
  std::ofstream(record() + ".saving") << "{\"version\": 1, \"sett";

  auto cleared = clear_client_proxy();

  EXPECT_EQ(cleared.exit_code, 0) << cleared.err;
  EXPECT_EQ(cleared.err, "");
  EXPECT_EQ(state_files(), std::vector<std::string>{});
}

// A run of sysproxy, after the set 2 that has run before it (none when empty).
struct SysproxyRun {
  // name becomes the instantiation's name, before is a set 2 run first (empty for none), and args
  // is the run that gets cut off.
  const char* name;
  std::vector<std::string> before;
  std::vector<std::string> args;
};

// Parameterized over the runs listed in the instantiation.
class SysproxyEndedAtAnyPoint : public ::testing::TestWithParam<SysproxyRun> {};

// sysproxy ended before each change it makes in turn, as a kill at that moment would, and then
// one set 1: the user's settings exactly, whatever was left half done.
TEST_P(SysproxyEndedAtAnyPoint, ThenPutBackLeavesExactlyTheUsersSettings) {
  // For each starting point, change 1, 2 and onwards each get a fresh desktop. The ended run stops
  // before that change, and one set 1 must then give back exactly the user's settings with no file
  // left.
  const auto& [name, before, args] = GetParam();
  for (const auto& original : {kUserSettings[0], kCompanyProxy}) {
    for (int change = 1;; ++change) {
      std::string what = std::string(name) + " over " + original.what + ", ended before change " +
                         std::to_string(change);
      Desktop desktop;
      desktop.set(original.settings);
      auto users = desktop.snapshot();
      if (!before.empty()) {
        ASSERT_EQ(desktop.sysproxy(before).exit_code, 0) << what;
      }
      auto environment = desktop.environment();
      environment.emplace_back("SYSPROXY_END_BEFORE_CHANGE", std::to_string(change));
      auto ended = run_program({kSysproxyUnderTest, args, environment});

      auto cleared = desktop.clear_client_proxy();

      EXPECT_EQ(cleared.exit_code, 0) << what << ": " << cleared.err;
      EXPECT_EQ(cleared.err, "") << what;
      expect_same(desktop.snapshot(), users, what);
      EXPECT_EQ(desktop.state_files(), std::vector<std::string>{}) << what;
      // The run that is cut off ends itself with SIGKILL, so any other ending means there was no
      // change left to stop before.
      if (ended.signal != SIGKILL) break;  // it ran to its end: every point has been tried
    }
  }
}

// The page's set 2, used both as a setup run and as a run to cut off.
const std::vector<std::string> kSet2 = {"set", "2", "127.0.0.1:12000", kPageBypassList};

// The lambda names each instantiation after its SysproxyRun's name.
INSTANTIATE_TEST_SUITE_P(
    Runs, SysproxyEndedAtAnyPoint,
    ::testing::Values(SysproxyRun{"Set2", {}, kSet2},
                      SysproxyRun{
                          "Set2OverARecord", kSet2, {"set", "2", "127.0.0.1:12001", "\"a.test\""}},
                      SysproxyRun{"Set1", kSet2, {"set", "1", "", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// set 1 and set 2 started at the same moment take turns, in whichever order; one set 1 after
// them leaves exactly the user's settings.
TEST_F(Sysproxy, Set1AndSet2AtOnceThenSet1LeaveExactlyTheUsersSettings) {
  // Twenty rounds give the two runs different chances of which one gets the lock first. After
  // them, one more set 1 must leave exactly the user's settings.
  for (int round = 0; round < 20; ++round) {
    Desktop desktop;
    desktop.set(kCompanyProxy.settings);
    auto users = desktop.snapshot();
    ASSERT_EQ(desktop.set_client_proxy("12000").exit_code, 0);
    // The Child constructor returns only after the exec, so both runs are started before either is
    // waited on.
    Child set1({kSysproxy, {"set", "1", "", ""}, desktop.environment()});
    Child set2(
        {kSysproxy, {"set", "2", "127.0.0.1:12001", kPageBypassList}, desktop.environment()});
    auto first = set1.wait();
    auto second = set2.wait();
    EXPECT_EQ(first.exit_code, 0) << round << ": " << first.err;
    EXPECT_EQ(second.exit_code, 0) << round << ": " << second.err;

    auto cleared = desktop.clear_client_proxy();

    EXPECT_EQ(cleared.exit_code, 0) << round << ": " << cleared.err;
    expect_same(desktop.snapshot(), users, "round " + std::to_string(round));
    EXPECT_EQ(desktop.state_files(), std::vector<std::string>{}) << round;
  }
}

// With the memory backend, set 1 succeeds silently when there is no record, and so it does without
// the proxy schemas. With a record present it refuses with exit 1 and leaves the record byte for
// byte as it was.
TEST_F(Sysproxy, WithABackendThatKeepsNothingHasNothingToUndoUnlessARecordIsThere) {
  auto nothing_recorded = sysproxy({"set", "1", "", ""}, "memory");

  EXPECT_EQ(nothing_recorded.exit_code, 0);
  EXPECT_EQ(nothing_recorded.err, "");
  // a desktop without the proxy's schemas, where set 2 cannot set anything either
  TemporaryDirectory no_schemas;
  auto environment = this->environment();
  // XDG_DATA_DIRS pointing at an empty folder leaves no schemas to be found.
  environment.emplace_back("XDG_DATA_DIRS", no_schemas.path());
  auto without_schemas = run_program({kSysproxy, {"set", "1", "", ""}, environment});
  EXPECT_EQ(without_schemas.exit_code, 0);
  EXPECT_EQ(without_schemas.err, "");

  ASSERT_EQ(set_client_proxy().exit_code, 0);
  // this-> is needed because the local variable being declared is itself named record.
  auto record = read_file(this->record());
  auto recorded = sysproxy({"set", "1", "", ""}, "memory");

  EXPECT_EQ(recorded.exit_code, 1);
  EXPECT_EQ(recorded.err,
            "sysproxy: no GSettings backend that keeps settings is available (dconf or keyfile)\n");
  EXPECT_EQ(read_file(this->record()), record) << "kept for a later try";
}

}  // namespace
}  // namespace vantori::companions::testing
