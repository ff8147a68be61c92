#pragma once

#include <string>

namespace vantori::framework {

// Gives the calling thread a name the operating system shows (Linux keeps its first 15 bytes).
void name_os_thread(const std::string& name);

}  // namespace vantori::framework
