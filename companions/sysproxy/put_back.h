#pragma once

#include <string_view>
#include <vector>

#include "sysproxy/desktop_proxy_settings.h"

// Putting the user's settings back over the client's proxy, setting by setting, as a three-way
// merge: the user's settings as recorded, what set 2 wrote over them, and the desktop now.
// A setting (the mode, one scheme's host and port together, the bypass list) that
// - still holds what set 2 wrote, key by key or in part (a set 2 or set 1 that was ended between
//   two keys), goes back to what the user had;
// - holds what the user had already needs nothing;
// - holds anything else is the user's later choice, and stays.
// The mode stays the user's too when the user has set a server or an autoconfig address of their
// own since, as the mode is then theirs to keep. Keys that set 2 never writes are never written
// here either. So every key moves only between what the user had and what set 2 wrote, and
// whatever a write that is cut short leaves, putting back again finishes it.
namespace vantori::sysproxy {

struct PutBack {
  // What to write, in order: the mode first, so that the desktop leaves a local proxy that may be
  // gone at once, then the servers and the bypass list.
  KeyEntries writes;
  // The settings that stay as the user has changed them since, by their names.
  std::vector<std::string_view> kept;
};

// `user_settings` holds every key of kDesktopProxyKeys, `written` every key of kClientProxyKeys;
// a written key without a value stands for any value (a record of the earlier version did not
// keep the port it wrote).
PutBack plan_put_back(const KeyEntries& user_settings, const KeyEntries& written,
                      SettingsBySchema& settings);

}  // namespace vantori::sysproxy
