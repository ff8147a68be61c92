/*
 * Checks, reads and writes the desktop's proxy keys through GSettings; the define is what GLib
 * requires before gsettingsbackend.h may be included. check_desktop_settings confirms that every
 * key in kDesktopProxyKeys has an installed schema and that the default backend keeps settings.
 * SettingsBySchema opens one GSettings object per schema on first use and reuses it, and KeyState
 * records whether the user set a key, together with its value. read_desktop_proxy snapshots all
 * the keys; write_keys writes only the keys that differ, syncs, then reads every key back to
 * confirm it. parse_value turns text into a value of a key's own type, checked against its range.
 */
#define G_SETTINGS_ENABLE_BACKEND
#include "sysproxy/desktop_proxy_settings.h"

#include <gio/gsettingsbackend.h>

#include <algorithm>
#include <iterator>

namespace vantori::sysproxy {
namespace {

// Deleters, so that schemas and schema keys looked up here are released when their pointers go out
// of scope.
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
  // TRUE searches parent sources as well; with no schema source at all the pointer is empty, which
  // check_desktop_settings reports as not installed.
  return SchemaPtr(source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr);
}

// Without dconf or a keyfile, GSettings falls back to a backend that forgets everything at
// exit; writing there would report success for a setting nobody ever sees.
bool backend_keeps_settings() {
  // The backend comes back with a reference of its own, released here; the type name belongs to
  // the type, so it stays valid after the unref.
  GSettingsBackend* backend = g_settings_backend_get_default();
  std::string_view type = G_OBJECT_TYPE_NAME(backend);
  g_object_unref(backend);
  return type != "GMemorySettingsBackend" && type != "GNullSettingsBackend";
}

std::string name_of(const KeyName& name) { return std::string(name.schema) + " " + name.key; }

}  // namespace

Result<void> check_desktop_settings() {
  // The first missing schema or key stops the check and is named; the backend is checked only once
  // every key has been found.
  for (const auto& [schema, key] : kDesktopProxyKeys) {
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

bool KeyState::same_as(const KeyState& other) const {
  if (user_set != other.user_set) return false;
  // Two unset keys are equal whatever their defaults are; two set keys compare by value.
  return !user_set || g_variant_equal(value.get(), other.value.get());
}

// A copy takes another reference to the same immutable GVariant rather than duplicating it.
KeyState::KeyState(const KeyState& other)
    : user_set(other.user_set), value(other.value ? g_variant_ref(other.value.get()) : nullptr) {}

KeyState& KeyState::operator=(const KeyState& other) {
  if (this != &other) *this = KeyState(other);
  return *this;
}

KeyState set_to(VariantPtr value) { return {true, std::move(value)}; }

GSettings* SettingsBySchema::get(const char* schema) {
  // The first call for a schema inserts an empty entry and fills it; later calls reuse the opened
  // object.
  auto& settings = opened_[schema];
  if (!settings) settings.reset(g_settings_new(schema));
  return settings.get();
}

KeyState SettingsBySchema::read(const KeyName& name) {
  GSettings* settings = get(name.schema);
  // A user value exists only when the key was set away from its default; otherwise the effective
  // default is kept with user_set false.
  VariantPtr user_value(g_settings_get_user_value(settings, name.key));
  if (user_value) return set_to(std::move(user_value));
  return {false, VariantPtr(g_settings_get_value(settings, name.key))};
}

bool SettingsBySchema::writable(const KeyName& name) {
  return g_settings_is_writable(get(name.schema), name.key);
}

bool SettingsBySchema::write(const KeyName& name, const KeyState& state) {
  GSettings* settings = get(name.schema);
  // A locked key returns false before before_write_ runs, so the hook runs only for writes that go
  // ahead.
  if (!g_settings_is_writable(settings, name.key)) return false;
  before_write_();
  if (state.user_set) return g_settings_set_value(settings, name.key, state.value.get());
  // Resetting removes the user value, so the key falls back to its default, which is what a state
  // with user_set false means.
  g_settings_reset(settings, name.key);
  return true;
}

Result<VariantPtr> parse_value(const KeyName& name, std::string_view text) {
  auto found = lookup_schema(name.schema);
  // The text is parsed against the key's own type, so "true" fits a boolean key and "'manual'"
  // fits a string key.
  SchemaKeyPtr schema_key(g_settings_schema_get_key(found.get(), name.key));
  GError* error = nullptr;
  VariantPtr value(g_variant_parse(g_settings_schema_key_get_value_type(schema_key.get()),
                                   text.data(), text.data() + text.size(), nullptr, &error));
  if (!value) {
    std::string why = error->message;
    g_error_free(error);
    return failure(name_of(name) + ": " + why);
  }
  // Catches values that parse but lie outside the schema's choices or bounds.
  if (!g_settings_schema_key_range_check(schema_key.get(), value.get())) {
    return failure(name_of(name) + ": " + std::string(text) + " is out of its range");
  }
  return value;
}

std::string value_text(GVariant* value) {
  // TRUE adds type annotations where the value alone would be ambiguous, so the text parses back
  // to the same type.
  gchar* printed = g_variant_print(value, TRUE);
  std::string text = printed;
  g_free(printed);
  return text;
}

const KeyState* find_key(const KeyEntries& entries, const KeyName& name) {
  auto found = std::find_if(entries.begin(), entries.end(),
                            [&](const KeyEntry& entry) { return entry.name == name; });
  // The first entry with the name wins; nullptr when no entry has it.
  return found == entries.end() ? nullptr : &found->state;
}

KeyEntries read_desktop_proxy(SettingsBySchema& settings) {
  KeyEntries proxy;
  for (const auto& name : kDesktopProxyKeys) proxy.push_back({name, settings.read(name)});
  return proxy;
}

Result<void> write_keys(const KeyEntries& entries, SettingsBySchema& settings) {
  for (const auto& [name, state] : entries) {
    // Keys already in the wanted state are not written, so an unchanged locked key does not fail;
    // the first changed key that cannot be written stops the loop, leaving the later keys
    // untouched.
    if (!settings.read(name).same_as(state) && !settings.write(name, state)) {
      return locked_failure();
    }
  }
  // Pending writes are flushed before the read-back checks each key once more.
  g_settings_sync();
  for (const auto& [name, state] : entries) {
    if (!settings.read(name).same_as(state)) {
      return failure("the desktop proxy setting was not stored");
    }
  }
  return {};
}

}  // namespace vantori::sysproxy
