#pragma once

#include <string_view>

// Fixed texts that several facilities answer with.
namespace vantori::framework::facilities::texts {

inline constexpr std::string_view kBodyNotText = "expected a string or null";
inline constexpr std::string_view kKeyMissing = "the key is missing";

}  // namespace vantori::framework::facilities::texts
