#pragma once

#include <string_view>

// Fixed texts of netsh: its name and usage, and the Windows tool's layout of the reserved ranges.
namespace vantori::netsh::texts {

inline constexpr std::string_view kProgram = "netsh";
inline constexpr std::string_view kUsage =
    "usage: netsh interface ipv4 show excludedportrange protocol=tcp\n";
inline constexpr std::string_view kHead =
    "\n"
    "Protocol tcp Port Exclusion Ranges\n"
    "\n"
    "Start Port    End Port\n"
    "----------    --------\n";
inline constexpr std::string_view kAdministeredMark = "     *";
inline constexpr std::string_view kFoot =
    "\n"
    "* - Administered port exclusions.\n"
    "\n";

}  // namespace vantori::netsh::texts
