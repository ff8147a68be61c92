#define G_SETTINGS_ENABLE_BACKEND
#include "sysproxy/desktop_proxy_settings.h"

#include <gio/gsettingsbackend.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

namespace vantori::sysproxy {
namespace {

using Json = nlohmann::json;

// What a record holds, in the order it is put back: the mode last.
constexpr KeyName kRecordedKeys[] = {
    {kHttpSchema, "host"},          {kHttpSchema, "port"},
    {kHttpSchema, "enabled"},       {kHttpsSchema, "host"},
    {kHttpsSchema, "port"},         {kFtpSchema, "host"},
    {kFtpSchema, "port"},           {kSocksSchema, "host"},
    {kSocksSchema, "port"},         {kProxySchema, "autoconfig-url"},
    {kProxySchema, "ignore-hosts"}, {kProxySchema, "use-same-proxy"},
    {kProxySchema, kModeKey},
};
constexpr int kRecordVersion = 1;

struct SchemaUnref {
  void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
using SchemaPtr = std::unique_ptr<GSettingsSchema, SchemaUnref>;
struct SchemaKeyUnref {
  void operator()(GSettingsSchemaKey* key) const { g_settings_schema_key_unref(key); }
};
using SchemaKeyPtr = std::unique_ptr<GSettingsSchemaKey, SchemaKeyUnref>;

SchemaPtr lookup_schema(const char* id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  return SchemaPtr(source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr);
}

// Without dconf or a keyfile, GSettings falls back to a backend that forgets everything at
// exit; writing there would report success for a setting nobody ever sees.
bool backend_keeps_settings() {
  GSettingsBackend* backend = g_settings_backend_get_default();
  std::string_view type = G_OBJECT_TYPE_NAME(backend);
  g_object_unref(backend);
  return type != "GMemorySettingsBackend" && type != "GNullSettingsBackend";
}

bool is_mode(const RecordedKey& entry) {
  return std::string_view(entry.schema) == kProxySchema && std::string_view(entry.key) == kModeKey;
}

std::string name_of(const char* schema, const char* key) { return std::string(schema) + " " + key; }

Result<VariantPtr> parse_value(const char* schema, const char* key, const std::string& text) {
  auto found = lookup_schema(schema);
  SchemaKeyPtr schema_key(g_settings_schema_get_key(found.get(), key));
  GError* error = nullptr;
  VariantPtr value(g_variant_parse(g_settings_schema_key_get_value_type(schema_key.get()),
                                   text.data(), text.data() + text.size(), nullptr, &error));
  if (!value) {
    std::string why = error->message;
    g_error_free(error);
    return failure(name_of(schema, key) + ": " + why);
  }
  if (!g_settings_schema_key_range_check(schema_key.get(), value.get())) {
    return failure(name_of(schema, key) + ": " + text + " is out of its range");
  }
  return value;
}

Result<RecordedKey> parse_entry(const Json& settings, const char* schema, const char* key) {
  auto keys = settings.find(schema);
  if (keys == settings.end() || keys->find(key) == keys->end()) {
    return failure(name_of(schema, key) + " is missing");
  }
  const Json& entry = *keys->find(key);
  auto user_set = entry.find("user-set");
  auto value = entry.find("value");
  if (!entry.is_object() || user_set == entry.end() || !user_set->is_boolean() ||
      value == entry.end() || !value->is_string()) {
    return failure(name_of(schema, key) +
                   " needs \"user-set\" (true or false) and \"value\" (a text)");
  }
  auto parsed = parse_value(schema, key, value->get_ref<const std::string&>());
  if (!parsed) return failure(std::move(parsed).error());
  return RecordedKey{schema, key, user_set->get<bool>(), std::move(*parsed)};
}

Json owner_json(const processes::ProcessIdentity& owner) {
  return {{"pid", owner.pid}, {"start", owner.start}, {"boot", owner.boot}};
}

// The record's owner, none when it names none.
Result<std::optional<processes::ProcessIdentity>> parse_owner(const Json& record) {
  auto owner = record.find("owner");
  if (owner == record.end()) return std::optional<processes::ProcessIdentity>();
  auto field = [&](const char* name) {
    return owner->is_object() && owner->contains(name) ? owner->at(name) : Json();
  };
  Json pid = field("pid");
  Json start = field("start");
  Json boot = field("boot");
  if (!pid.is_number_integer() || pid.get<std::int64_t>() <= 0 ||
      pid.get<std::int64_t>() > std::numeric_limits<pid_t>::max() || !start.is_string() ||
      !boot.is_string() || owner->size() != 3) {
    return failure(
        "its \"owner\" needs exactly \"pid\" (a process id), \"start\" and \"boot\" (texts)");
  }
  return std::optional<processes::ProcessIdentity>(processes::ProcessIdentity{
      pid.get<processes::ProcessId>(), start.get<std::string>(), boot.get<std::string>()});
}

// Whether the key already is as recorded, so that nothing needs writing (a locked key that was
// never changed stays no obstacle to putting the rest back).
bool already_so(GSettings* settings, const RecordedKey& entry) {
  VariantPtr user_value(g_settings_get_user_value(settings, entry.key));
  if (!entry.user_set || !user_value) return !entry.user_set && !user_value;
  return g_variant_equal(user_value.get(), entry.value.get());
}

bool write_key(GSettings* settings, const RecordedKey& entry) {
  if (!g_settings_is_writable(settings, entry.key)) return false;
  if (entry.user_set) return g_settings_set_value(settings, entry.key, entry.value.get());
  g_settings_reset(settings, entry.key);
  return true;
}

}  // namespace

Result<void> check_desktop_settings() {
  for (const auto& [schema, key] : kRecordedKeys) {
    auto found = lookup_schema(schema);
    if (!found) return failure("the GSettings schema " + std::string(schema) + " is not installed");
    if (!g_settings_schema_has_key(found.get(), key)) {
      return failure("the GSettings schema " + std::string(schema) + " has no key " + key);
    }
  }
  if (!backend_keeps_settings()) {
    return failure("no GSettings backend that keeps settings is available (dconf or keyfile)");
  }
  return {};
}

GSettings* SettingsBySchema::get(const char* schema) {
  auto& settings = opened_[schema];
  if (!settings) settings.reset(g_settings_new(schema));
  return settings.get();
}

std::string string_key(GSettings* settings, const char* key) {
  gchar* value = g_settings_get_string(settings, key);
  std::string text = value;
  g_free(value);
  return text;
}

DesktopProxy read_desktop_proxy(SettingsBySchema& settings) {
  DesktopProxy proxy;
  for (const auto& [schema, key] : kRecordedKeys) {
    GSettings* of_schema = settings.get(schema);
    VariantPtr user_value(g_settings_get_user_value(of_schema, key));
    bool user_set = user_value != nullptr;
    if (!user_value) user_value.reset(g_settings_get_value(of_schema, key));
    proxy.push_back({schema, key, user_set, std::move(user_value)});
  }
  return proxy;
}

std::string record_text(const DesktopProxy& proxy, const processes::ProcessIdentity& owner) {
  Json settings = Json::object();
  for (const auto& entry : proxy) {
    gchar* text = g_variant_print(entry.value.get(), TRUE);
    settings[entry.schema][entry.key] = {{"user-set", entry.user_set}, {"value", text}};
    g_free(text);
  }
  return Json{{"version", kRecordVersion},
              {"owner", owner_json(owner)},
              {"settings", std::move(settings)}}
             .dump(2) +
         "\n";
}

Result<Record> parse_record(std::string_view text) {
  Json record = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (record.is_discarded() || !record.is_object()) return failure("it is no JSON object");
  auto version = record.find("version");
  if (version == record.end() || *version != kRecordVersion) {
    return failure("its \"version\" is not " + std::to_string(kRecordVersion));
  }
  auto settings = record.find("settings");
  if (settings == record.end() || !settings->is_object()) {
    return failure("its \"settings\" are no JSON object");
  }
  std::size_t keys = 0;
  for (const auto& of_schema : *settings) keys += of_schema.is_object() ? of_schema.size() : 1;
  // With every recorded key found below, this leaves no room for any other.
  if (keys != std::size(kRecordedKeys)) return failure("it holds keys that are never recorded");
  auto owner = parse_owner(record);
  if (!owner) return failure(std::move(owner).error());
  Record parsed{{}, std::move(*owner)};
  for (const auto& [schema, key] : kRecordedKeys) {
    auto entry = parse_entry(*settings, schema, key);
    if (!entry) return failure(std::move(entry).error());
    parsed.settings.push_back(std::move(*entry));
  }
  return parsed;
}

Result<void> put_back(const DesktopProxy& proxy, SettingsBySchema& settings) {
  GSettings* proxy_settings = settings.get(kProxySchema);
  bool servers_change = std::any_of(proxy.begin(), proxy.end(), [&](const RecordedKey& entry) {
    return !is_mode(entry) && !already_so(settings.get(entry.schema), entry);
  });
  if (servers_change && string_key(proxy_settings, kModeKey) == "manual" &&
      !g_settings_set_string(proxy_settings, kModeKey, "none")) {
    return locked_failure();
  }
  // In the record's order, so the mode comes last.
  for (const auto& entry : proxy) {
    GSettings* of_schema = settings.get(entry.schema);
    if (!already_so(of_schema, entry) && !write_key(of_schema, entry)) return locked_failure();
  }
  const auto& recorded_mode = *std::find_if(proxy.begin(), proxy.end(), is_mode);
  VariantPtr expected(recorded_mode.user_set
                          ? g_variant_ref(recorded_mode.value.get())
                          : g_settings_get_default_value(proxy_settings, kModeKey));
  return check_mode_stored(proxy_settings, g_variant_get_string(expected.get(), nullptr));
}

Result<void> check_mode_stored(GSettings* proxy, std::string_view expected) {
  g_settings_sync();
  if (string_key(proxy, kModeKey) != expected) {
    return failure("the desktop proxy setting was not stored");
  }
  return {};
}

}  // namespace vantori::sysproxy
