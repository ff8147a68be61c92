/*
 * Turns the sysproxy record into JSON text and back. record_text groups each key's state under its
 * schema name, and parse_record checks the text top-down: a JSON object, version 1, then
 * "settings", "written" and "owner" in that order, returning the first failure it meets. Every
 * value goes through parse_value, so a parsed record holds only values of each key's type and
 * range. holds_only and key_member together make the settings hold exactly the known keys. A
 * missing "written" or "owner" gives an empty optional, not a failure.
 */
#include "sysproxy/proxy_record.h"

#include <cstdint>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

namespace vantori::sysproxy {
namespace {

using Json = nlohmann::json;

// Written into each record and demanded back by parse_record; any other value, or none, fails the
// parse.
constexpr int kRecordVersion = 1;

// Names a key in failure texts as schema and key, such as "org.gnome.system.proxy mode".
std::string name_of(const KeyName& name) { return std::string(name.schema) + " " + name.key; }

// The JSON member of one key in a member per schema, or nullptr.
const Json* key_member(const Json& by_schema, const KeyName& name) {
  auto keys = by_schema.find(name.schema);
  // A schema member that is no object counts as missing, so the caller reports the key as missing.
  if (keys == by_schema.end() || !keys->is_object()) return nullptr;
  auto member = keys->find(name.key);
  return member == keys->end() ? nullptr : &*member;
}

// Whether `by_schema` is an object of objects that holds no key but `count` known ones.
bool holds_only(const Json& by_schema, std::size_t count) {
  std::size_t keys = 0;
  // A schema member that is no object counts as one key. Example with the 13 keys of
  // kDesktopProxyKeys: 13 known keys plus one stray member count 14 and fail here; 12 known keys
  // plus one stray count 13 and pass here, but the absent key then fails in parse_user_setting.
  for (const auto& of_schema : by_schema) keys += of_schema.is_object() ? of_schema.size() : 1;
  // With every known key found afterwards, this leaves no room for any other.
  return keys == count;
}

Result<KeyState> parse_user_setting(const Json* entry, const KeyName& name) {
  if (entry == nullptr) return failure(name_of(name) + " is missing");
  auto user_set = entry->find("user-set");
  auto value = entry->find("value");
  if (!entry->is_object() || user_set == entry->end() || !user_set->is_boolean() ||
      value == entry->end() || !value->is_string()) {
    return failure(name_of(name) + " needs \"user-set\" (true or false) and \"value\" (a text)");
  }
  auto parsed = parse_value(name, value->get_ref<const std::string&>());
  if (!parsed) return failure(std::move(parsed).error());
  // user-set is kept as recorded even where the value equals the default, so a put-back can reset
  // the key rather than write it.
  return KeyState{user_set->get<bool>(), std::move(*parsed)};
}

Result<KeyEntries> parse_user_settings(const Json& record) {
  auto settings = record.find("settings");
  if (settings == record.end() || !settings->is_object()) {
    return failure("its \"settings\" are no JSON object");
  }
  // Checked before the per-key loop, so extra members fail with this text rather than a per-key
  // one.
  if (!holds_only(*settings, std::size(kDesktopProxyKeys))) {
    return failure("it holds keys that are never recorded");
  }
  KeyEntries entries;
  for (const auto& name : kDesktopProxyKeys) {
    auto state = parse_user_setting(key_member(*settings, name), name);
    if (!state) return failure(std::move(state).error());
    entries.push_back({name, std::move(*state)});
  }
  return entries;
}

Result<std::optional<KeyEntries>> parse_written(const Json& record) {
  auto written = record.find("written");
  // No "written" is a record of the earlier version: an empty optional, not a failure.
  if (written == record.end()) return std::optional<KeyEntries>();
  if (!written->is_object() || !holds_only(*written, std::size(kClientProxyKeys))) {
    return failure("its \"written\" holds other keys than the client writes");
  }
  KeyEntries entries;
  for (const auto& name : kClientProxyKeys) {
    const Json* value = key_member(*written, name);
    if (value == nullptr || !value->is_string()) {
      return failure("its \"written\" needs " + name_of(name) + " (a text)");
    }
    auto parsed = parse_value(name, value->get_ref<const std::string&>());
    if (!parsed) return failure(std::move(parsed).error());
    // Each written value is stored as user-set, as a write leaves the key.
    entries.push_back({name, set_to(std::move(*parsed))});
  }
  return std::optional<KeyEntries>(std::move(entries));
}

Json owner_json(const processes::ProcessIdentity& owner) {
  return {{"pid", owner.pid}, {"start", owner.start}, {"boot", owner.boot}};
}

// The record's owner, none when it names none.
Result<std::optional<processes::ProcessIdentity>> parse_owner(const Json& record) {
  auto owner = record.find("owner");
  if (owner == record.end()) return std::optional<processes::ProcessIdentity>();
  auto field = [&](const char* name) {
    // A missing member or an owner that is no object gives a null Json, which the type checks
    // below reject.
    return owner->is_object() && owner->contains(name) ? owner->at(name) : Json();
  };
  Json pid = field("pid");
  Json start = field("start");
  Json boot = field("boot");
  // The pid must be positive and fit pid_t before it is converted, and size() != 3 refuses any
  // extra member.
  if (!pid.is_number_integer() || pid.get<std::int64_t>() <= 0 ||
      pid.get<std::int64_t>() > std::numeric_limits<pid_t>::max() || !start.is_string() ||
      !boot.is_string() || owner->size() != 3) {
    return failure(
        "its \"owner\" needs exactly \"pid\" (a process id), \"start\" and \"boot\" (texts)");
  }
  return std::optional<processes::ProcessIdentity>(processes::ProcessIdentity{
      pid.get<processes::ProcessId>(), start.get<std::string>(), boot.get<std::string>()});
}

}  // namespace

std::string record_text(const KeyEntries& user_settings, const KeyEntries& written,
                        const processes::ProcessIdentity& owner) {
  Json settings = Json::object();
  for (const auto& [name, state] : user_settings) {
    // operator[] creates the schema object on first use, so keys of one schema share one member.
    settings[name.schema][name.key] = {{"user-set", state.user_set},
                                       {"value", value_text(state.value.get())}};
  }
  Json written_json = Json::object();
  for (const auto& [name, state] : written) {
    written_json[name.schema][name.key] = value_text(state.value.get());
  }
  // Indented by two spaces and ended with a newline.
  return Json{{"version", kRecordVersion},
              {"owner", owner_json(owner)},
              {"settings", std::move(settings)},
              {"written", std::move(written_json)}}
             .dump(2) +
         "\n";
}

Result<Record> parse_record(std::string_view text) {
  // With exceptions off, malformed text gives a discarded value instead of throwing.
  Json record = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (record.is_discarded() || !record.is_object()) return failure("it is no JSON object");
  auto version = record.find("version");
  if (version == record.end() || *version != kRecordVersion) {
    return failure("its \"version\" is not " + std::to_string(kRecordVersion));
  }
  auto user_settings = parse_user_settings(record);
  if (!user_settings) return failure(std::move(user_settings).error());
  auto written = parse_written(record);
  if (!written) return failure(std::move(written).error());
  auto owner = parse_owner(record);
  if (!owner) return failure(std::move(owner).error());
  return Record{std::move(*user_settings), std::move(*written), std::move(*owner)};
}

}  // namespace vantori::sysproxy
