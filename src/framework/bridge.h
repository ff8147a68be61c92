#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "framework/command.h"
#include "framework/json_nesting.h"

namespace vantori::framework {

class App;

// The only window whose page may call the native side.
inline constexpr std::string_view kBridgeWindow = "main";

inline constexpr std::string_view kRefusedCallText =
    "refused: only the application's own page in its main window may call the native side";

// Bound of one call's JSON text: far above anything the page sends, low enough that no text
// can exhaust memory. Its nesting is bounded by kNestingLimit (json_nesting.h).
inline constexpr std::size_t kMessageLimit = 8u << 20;

// Who sent a bridge message, as the platform saw it.
struct CallSource {
  std::string window_label;
  std::string page_uri;  // the address of the window's top page when the message arrived
};

// The page's way into the native side: one JSON text {"cmd", "args", "key"} per call, answered
// with one result or one error text. Program commands go to the command handler; names of the
// form "plugin:<facility>|<operation>" go to the facility once the authority grants them.
//
// Before anything of a call is read as values, its sender and its key are checked and its size
// and nesting are bounded: a call from elsewhere, without the key, longer than kMessageLimit
// bytes or nested deeper than kNestingLimit is refused with its own text, and nothing runs.
class Bridge {
 public:
  // `key` is the per-run secret that only the app's own top page is given.
  explicit Bridge(std::string key) : key_(std::move(key)) {}

  const std::string& key() const { return key_; }
  void receive(App& app, const CallSource& source, std::string_view message, Reply reply) const;

 private:
  // Succeeds when the call's text may be read further, else fails with the refusal.
  Result<void> admit(const CallSource& source, std::string_view text) const;
  std::string key_;
};

// A fresh 128-bit secret in hexadecimal.
std::string make_bridge_key();

}  // namespace vantori::framework
