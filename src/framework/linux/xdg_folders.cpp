/*
 * Resolves the per-user XDG data and cache folders: an absolute environment value wins, else a
 * fixed path below the home folder, taken from $HOME or from the password database.
 */
#include "framework/linux/xdg_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace vantori::framework::linux_gtk {
namespace {

std::string home_folder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  // A fixed 16384-byte buffer: an entry needing more makes getpwuid_r fail, and the lookup then
  // throws.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  throw std::runtime_error("this user has no home folder");
}

std::string base_folder(const char* variable, const char* below_home) {
  const char* set = std::getenv(variable);
  // An empty or relative value is passed over just like an unset one.
  if (set != nullptr && set[0] == '/') return set;
  return home_folder() + below_home;
}

}  // namespace

std::string data_home() { return base_folder("XDG_DATA_HOME", "/.local/share"); }

std::string cache_home() { return base_folder("XDG_CACHE_HOME", "/.cache"); }

}  // namespace vantori::framework::linux_gtk
