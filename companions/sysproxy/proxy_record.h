#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "processes/process_identity.h"
#include "result/result.h"
#include "sysproxy/desktop_proxy_settings.h"

// The record that sysproxy keeps while the client's proxy is set: the user's settings as they
// were, what set 2 wrote over them, and the copy of the client that had it written.
namespace vantori::sysproxy {

struct Record {
  // Every key of kDesktopProxyKeys, as the user had it.
  KeyEntries user_settings;
  // The keys set 2 wrote and what it wrote, each set by the user; nothing in a record of an
  // earlier version, which did not keep them.
  std::optional<KeyEntries> written;
  // None in a record written before owners were recorded, whose copy counts as ended.
  std::optional<processes::ProcessIdentity> owner;
};

// The record's text (JSON):
//   {"version": 1,
//    "owner": {"pid": 4242, "start": "1234567", "boot": "0b3c...-..."},
//    "settings": {"org.gnome.system.proxy": {"mode": {"user-set": true, "value": "'manual'"},
//                                            ...},
//                 "org.gnome.system.proxy.http": {"host": {...}, "port": {...}, ...}, ...},
//    "written": {"org.gnome.system.proxy": {"mode": "'manual'", ...},
//                "org.gnome.system.proxy.http": {"host": "'127.0.0.1'", "port": "1082"}, ...}}
// Each value is GVariant text with type annotations (g_variant_print), such as "@as []". The
// version stays 1: "written" is an addition that the earlier version's reader passes over.
std::string record_text(const KeyEntries& user_settings, const KeyEntries& written,
                        const processes::ProcessIdentity& owner);

// A record, every key there and of its type and range, with what was written where it says, and
// its owner where it names one; or the text of what is wrong.
Result<Record> parse_record(std::string_view text);

}  // namespace vantori::sysproxy
