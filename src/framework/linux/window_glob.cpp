/*
 * Matches a window label against a shell glob through fnmatch without FNM_PATHNAME, so "*" also
 * matches "/".
 */
#include "framework/window_glob.h"

#include <fnmatch.h>

namespace vantori::framework {

bool window_glob_matches(const std::string& glob, std::string_view label) {
  return fnmatch(glob.c_str(), std::string(label).c_str(), 0) == 0;
}

}  // namespace vantori::framework
