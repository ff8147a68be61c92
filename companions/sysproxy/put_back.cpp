/*
 * Decides, setting by setting, which of the client's settings go back to the user's recorded
 * values, which need nothing and which stay as the user later changed them. holder_of compares
 * each key of a setting now with its recorded and its written state. plan_put_back finds one
 * holder per setting before it decides the mode. Only settings the client still holds produce
 * writes, each taking its value from the recorded user settings.
 */
#include "sysproxy/put_back.h"

#include <algorithm>
#include <iterator>

namespace vantori::sysproxy {
namespace {

// server marks the settings whose change by the user counts as a server of their own, which then
// keeps the mode the user's.
struct Setting {
  std::string_view name;
  std::vector<KeyName> keys;
  bool server;
};

// The settings that set 2 writes, in the order they are put back.
const std::vector<Setting>& client_settings() {
  static const std::vector<Setting> settings = {
      {"the mode", {kMode}, false},
      {"the http server", {{kHttpSchema, "host"}, {kHttpSchema, "port"}}, true},
      {"the https server", {{kHttpsSchema, "host"}, {kHttpsSchema, "port"}}, true},
      {"the hosts that bypass the proxy", {{kProxySchema, "ignore-hosts"}}, false},
  };
  return settings;
}

// Keys that only the user writes, by which the user points the desktop somewhere of their own.
constexpr KeyName kUsersOwnServers[] = {
    {kFtpSchema, "host"},
    {kFtpSchema, "port"},
    {kSocksSchema, "host"},
    {kSocksSchema, "port"},
    {kProxySchema, "autoconfig-url"},
};

enum class Holder { as_recorded, client, user };

// A written entry without a value matches anything now, as for the port an earlier record did not
// keep.
bool holds_written(const KeyState& now, const KeyState& written) {
  return !written.value || now.same_as(written);
}

Holder holder_of(const Setting& setting, const KeyEntries& user_settings, const KeyEntries& written,
                 SettingsBySchema& settings) {
  bool as_recorded = true;
  // find_key is dereferenced unchecked: user_settings and written must hold every key of every
  // setting.
  for (const auto& name : setting.keys) {
    KeyState now = settings.read(name);
    bool recorded = now.same_as(*find_key(user_settings, name));
    if (!recorded && !holds_written(now, *find_key(written, name))) return Holder::user;
    as_recorded = as_recorded && recorded;
  }
  return as_recorded ? Holder::as_recorded : Holder::client;
}

bool user_has_own_server(const std::vector<Holder>& holders, const KeyEntries& user_settings,
                         SettingsBySchema& settings) {
  const auto& all = client_settings();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].server && holders[i] == Holder::user) return true;
  }
  return std::any_of(std::begin(kUsersOwnServers), std::end(kUsersOwnServers),
                     [&](const KeyName& name) {
                       return !settings.read(name).same_as(*find_key(user_settings, name));
                     });
}

}  // namespace

PutBack plan_put_back(const KeyEntries& user_settings, const KeyEntries& written,
                      SettingsBySchema& settings) {
  const auto& all = client_settings();
  std::vector<Holder> holders;
  for (const auto& setting : all) {
    holders.push_back(holder_of(setting, user_settings, written, settings));
  }
  // All holders are found first, as the mode's decision depends on the server settings that follow
  // it in the list.
  bool own_server = user_has_own_server(holders, user_settings, settings);
  PutBack plan;
  for (std::size_t i = 0; i < all.size(); ++i) {
    Holder holder = holders[i];
    if (all[i].keys.front() == kMode && holder == Holder::client && own_server) {
      holder = Holder::user;
    }
    if (holder == Holder::user) plan.kept.push_back(all[i].name);
    if (holder != Holder::client) continue;
    for (const auto& name : all[i].keys) {
      plan.writes.push_back({name, *find_key(user_settings, name)});
    }
  }
  return plan;
}

}  // namespace vantori::sysproxy
