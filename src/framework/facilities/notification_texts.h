#pragma once

#include <string_view>

// Fixed texts of the notification facility.
namespace vantori::framework::facilities::texts {

inline constexpr std::string_view kNotShown = "the notification could not be shown: ";
inline constexpr std::string_view kGranted = "granted";

}  // namespace vantori::framework::facilities::texts
