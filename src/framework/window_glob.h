#pragma once

#include <string>
#include <string_view>

namespace vantori::framework {

// Whether a window's label matches a shell wildcard pattern ("*", "?", "[...]", "\" quoting
// the next character), as the platform's own pattern matching reads it.
bool window_glob_matches(const std::string& glob, std::string_view label);

}  // namespace vantori::framework
