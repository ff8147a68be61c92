#pragma once

#include <optional>
#include <string>

#include "result/result.h"

// Where the running executable lies, read in one place (linux/executable.cpp here).
namespace vantori::framework {

// The full path of the running executable, or the system's reason why it is unknown.
Result<std::string> executable_path();
// The directory of the running executable; nullopt when the system does not say.
std::optional<std::string> executable_directory();

}  // namespace vantori::framework
