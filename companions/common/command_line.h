#pragma once

#include <string_view>

// What every companion program shares on its command line: exit codes and error reports.
namespace vantori::companions {

// Exit codes common to the programs; a program documents any further code of its own.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// ASCII only: the Windows tools these programs stand in for compare option names that way.
bool equals_ignoring_case(std::string_view a, std::string_view b);

// Writes "PROGRAM: MESSAGE" and then the usage text to standard error; returns kExitUsage.
int report_usage_error(std::string_view program, std::string_view message, std::string_view usage);

// Writes "PROGRAM: MESSAGE" to standard error; returns `exit_code`.
int report_failure(std::string_view program, std::string_view message,
                   int exit_code = kExitFailure);

}  // namespace vantori::companions
