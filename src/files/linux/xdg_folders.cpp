/*
 * Resolves the per-user XDG data, cache and state folders. A variable holding an absolute path is
 * used as it stands; otherwise a fixed suffix is appended to the home folder. The home folder
 * comes from HOME when that is absolute, else from the effective user's passwd entry.
 */
#include "files/xdg_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace vantori::files {
namespace {

Result<std::string> home_folder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home);
  // The buffer is fixed. An entry that does not fit makes getpwuid_r fail, and that ends in the
  // no-home failure with no retry.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::string(found->pw_dir);
  }
  return failure("this user has no home folder");
}

Result<std::string> base_folder(const char* variable, const char* below_home) {
  const char* set = std::getenv(variable);
  if (set != nullptr && set[0] == '/') return std::string(set);
  auto home = home_folder();
  if (!home) return home;
  return *home + below_home;
}

}  // namespace

Result<std::string> data_home() { return base_folder("XDG_DATA_HOME", "/.local/share"); }

Result<std::string> cache_home() { return base_folder("XDG_CACHE_HOME", "/.cache"); }

Result<std::string> state_home() { return base_folder("XDG_STATE_HOME", "/.local/state"); }

}  // namespace vantori::files
