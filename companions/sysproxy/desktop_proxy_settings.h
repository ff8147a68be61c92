#pragma once

#include <gio/gio.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "processes/process_identity.h"
#include "result/result.h"

// The desktop proxy settings in GSettings (org.gnome.system.proxy and the schemas below it), and
// the record of them as the user had them, which sysproxy keeps while the client's proxy is set.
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

// The settings of each schema, opened when first asked for and then kept, so that one run opens
// each schema once. Asked for only once check_desktop_settings() has passed.
class SettingsBySchema {
 public:
  GSettings* get(const char* schema);

 private:
  std::map<std::string, SettingsPtr> opened_;
};

// The value of a text key.
std::string string_key(GSettings* settings, const char* key);

// One recorded key: whether the user had set it, and its value then (the default when not).
struct RecordedKey {
  const char* schema;
  const char* key;
  bool user_set = false;
  VariantPtr value;
};
// Every key that decides where the desktop's connections go, the mode last. The proxy's
// credentials are left out: nothing here ever changes them, so they need no putting back.
using DesktopProxy = std::vector<RecordedKey>;

// The settings as they are now.
DesktopProxy read_desktop_proxy(SettingsBySchema& settings);

// The user's settings as recorded, and the copy of the client that recorded them; a record
// written before owners were recorded has none, and its copy counts as ended.
struct Record {
  DesktopProxy settings;
  std::optional<processes::ProcessIdentity> owner;
};

// The record's text (JSON):
//   {"version": 1,
//    "owner": {"pid": 4242, "start": "1234567", "boot": "0b3c...-..."},
//    "settings": {"org.gnome.system.proxy": {"mode": {"user-set": true, "value": "'manual'"},
//                                            ...},
//                 "org.gnome.system.proxy.http": {"host": {...}, "port": {...}, ...}, ...}}
// Each value is GVariant text with type annotations (g_variant_print), such as "@as []".
std::string record_text(const DesktopProxy& proxy, const processes::ProcessIdentity& owner);

// A record's settings, every key there and of its type and range, and its owner when it names
// one; or the text of what is wrong.
Result<Record> parse_record(std::string_view text);

// Puts recorded settings (as read_desktop_proxy or parse_record give them) back: a key the user
// had not set is reset, any other one gets the recorded value; a key that already is so is left
// alone. When servers change, manual mode is left first and the mode written last, so that no
// reader ever sees manual mode with half of the servers put back. Fails, with what is done left
// so, when a key is locked or the backend drops the change.
Result<void> put_back(const DesktopProxy& proxy, SettingsBySchema& settings);

// Syncs and checks that the backend kept the mode `expected`: one that cannot store the change
// (dconf without its service) drops it again.
Result<void> check_mode_stored(GSettings* proxy, std::string_view expected);

}  // namespace vantori::sysproxy
