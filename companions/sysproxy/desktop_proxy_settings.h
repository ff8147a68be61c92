#pragma once

#include <gio/gio.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result/result.h"

// The desktop proxy settings in GSettings (org.gnome.system.proxy and the schemas below it), key
// by key: what each holds, and writing it.
namespace vantori::sysproxy {

inline constexpr const char* kProxySchema = "org.gnome.system.proxy";
inline constexpr const char* kHttpSchema = "org.gnome.system.proxy.http";
inline constexpr const char* kHttpsSchema = "org.gnome.system.proxy.https";
inline constexpr const char* kFtpSchema = "org.gnome.system.proxy.ftp";
inline constexpr const char* kSocksSchema = "org.gnome.system.proxy.socks";
inline constexpr const char* kModeKey = "mode";  // of kProxySchema

// One key of one schema.
struct KeyName {
  const char* schema;
  const char* key;

  bool operator==(const KeyName& other) const {
    return std::string_view(schema) == other.schema && std::string_view(key) == other.key;
  }
};

inline constexpr KeyName kMode{kProxySchema, kModeKey};

// Every key that decides where the desktop's connections go. The proxy's credentials are left
// out: nothing here ever changes them.
inline constexpr KeyName kDesktopProxyKeys[] = {
    {kHttpSchema, "host"},
    {kHttpSchema, "port"},
    {kHttpSchema, "enabled"},
    {kHttpsSchema, "host"},
    {kHttpsSchema, "port"},
    {kFtpSchema, "host"},
    {kFtpSchema, "port"},
    {kSocksSchema, "host"},
    {kSocksSchema, "port"},
    {kProxySchema, "autoconfig-url"},
    {kProxySchema, "ignore-hosts"},
    {kProxySchema, "use-same-proxy"},
    kMode,
};

// The keys that set 2 writes, in the order it writes them: the servers first and the mode last,
// so that a reader never sees manual mode with servers that are not the client's yet.
inline constexpr KeyName kClientProxyKeys[] = {
    {kHttpSchema, "host"},  {kHttpSchema, "port"},          {kHttpsSchema, "host"},
    {kHttpsSchema, "port"}, {kProxySchema, "ignore-hosts"}, kMode,
};

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using SettingsPtr = std::unique_ptr<GSettings, Unref>;

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// The text of a write that the desktop refuses.
inline constexpr std::string_view kLocked =
    "the desktop proxy settings are locked and cannot be changed";
inline Failure locked_failure() { return failure(std::string(kLocked)); }

// Whether the settings can be written for good: the schemas are installed (g_settings_new
// aborts on one that is not) and the backend keeps what is written. The text of why not.
Result<void> check_desktop_settings();

// What one key holds: whether the user has set it, and its value (the default when not).
struct KeyState {
  KeyState() = default;
  KeyState(bool user_set, VariantPtr value) : user_set(user_set), value(std::move(value)) {}
  KeyState(const KeyState& other);
  KeyState& operator=(const KeyState& other);
  KeyState(KeyState&&) = default;
  KeyState& operator=(KeyState&&) = default;

  // The same for every reader and for the backend: both unset, or both set to equal values.
  bool same_as(const KeyState& other) const;

  bool user_set = false;
  VariantPtr value;
};

// A key set to `value`, as a write leaves it.
KeyState set_to(VariantPtr value);

// The settings of each schema, opened when first asked for and then kept, so that one run opens
// each schema once. Made only once check_desktop_settings() has passed; `before_write` runs
// before each write.
class SettingsBySchema {
 public:
  explicit SettingsBySchema(void (*before_write)()) : before_write_(before_write) {}

  GSettings* get(const char* schema);

  KeyState read(const KeyName& name);
  bool writable(const KeyName& name);
  // Sets the key (or resets it, for a state the user had not set); false when the desktop
  // refuses.
  bool write(const KeyName& name, const KeyState& state);

 private:
  void (*before_write_)();
  std::map<std::string, SettingsPtr> opened_;
};

// The value of `text` (GVariant text, as g_variant_print gives it) for the key, of its type and
// within its range; or what is wrong, naming the key.
Result<VariantPtr> parse_value(const KeyName& name, std::string_view text);
// GVariant text with type annotations, such as "@as []".
std::string value_text(GVariant* value);

// One key and what it holds.
struct KeyEntry {
  KeyName name;
  KeyState state;
};
using KeyEntries = std::vector<KeyEntry>;

// What `entries` hold for the key, nullptr when they leave it out.
const KeyState* find_key(const KeyEntries& entries, const KeyName& name);

// Every key of kDesktopProxyKeys as it is now, in that order.
KeyEntries read_desktop_proxy(SettingsBySchema& settings);

// Writes each key, in order, that does not hold its entry yet (so a locked key that needs no
// change is no obstacle), then syncs and checks that the backend kept them: one that cannot
// store the change (dconf without its service) drops it again. Fails, with what is done left
// so, when a key is locked or not stored.
Result<void> write_keys(const KeyEntries& entries, SettingsBySchema& settings);

}  // namespace vantori::sysproxy
