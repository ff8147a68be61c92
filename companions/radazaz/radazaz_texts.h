#pragma once

#include <string_view>

// Fixed texts of radazaz: its name and usage, and the line that says where it listens.
namespace vantori::radazaz::texts {

inline constexpr std::string_view kProgram = "radazaz";
inline constexpr std::string_view kUsage =
    "usage: radazaz -d 0 -b ADDRESS -l PORT --acl-conf FILE [-x VALUE | --name VALUE]...\n"
    "  -d 0             stay in the foreground (the only mode)\n"
    "  -b ADDRESS       loopback address to listen on (127.0.0.0/8 or ::1)\n"
    "  -l PORT          port to listen on, 0 for any free port\n"
    "  --acl-conf FILE  rule file; an absent file means no rules\n"
    "  further pairs are the service's options, accepted and not used\n";
inline constexpr std::string_view kListening = "listening on ";

}  // namespace vantori::radazaz::texts
