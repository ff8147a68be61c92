#pragma once

#include <string_view>

// Fixed texts of the process facility.
namespace vantori::framework::facilities::texts {

inline constexpr std::string_view kRestartFailed = "the client could not be restarted: ";

}  // namespace vantori::framework::facilities::texts
