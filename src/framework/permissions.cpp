#include "framework/permissions.h"

#include <fnmatch.h>

#include <algorithm>

namespace vantori::framework {

std::optional<WindowPattern> WindowPattern::compile(std::string_view glob) {
  bool in_class = false;
  for (std::size_t i = 0; i < glob.size(); ++i) {
    char c = glob[i];
    if (c == '\\') {
      if (++i == glob.size()) return std::nullopt;
    } else if (c == '[' && !in_class) {
      in_class = true;
      if (i + 1 < glob.size() && (glob[i + 1] == '!' || glob[i + 1] == ']')) ++i;
    } else if (c == ']' && in_class) {
      in_class = false;
    }
  }
  if (in_class) return std::nullopt;
  return WindowPattern(std::string(glob));
}

bool WindowPattern::matches(std::string_view label) const {
  return fnmatch(glob_.c_str(), std::string(label).c_str(), 0) == 0;
}

std::optional<std::string> PermissionAuthority::check(std::string_view facility,
                                                      std::string_view operation,
                                                      std::string_view window_label) const {
  bool granted = std::any_of(grants_.begin(), grants_.end(), [&](const Grant& grant) {
    return grant.facility == facility && grant.operation == operation &&
           grant.windows.matches(window_label);
  });
  if (granted) return std::nullopt;
  return "the page may not use " + std::string(facility) + "." + std::string(operation) +
         " in the window \"" + std::string(window_label) + "\"";
}

}  // namespace vantori::framework
