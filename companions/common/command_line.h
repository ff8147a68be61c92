#pragma once

#include <string_view>
#include <vector>

#include "result/result.h"

// What every companion program shares on its command line: exit codes and error reports.
namespace vantori::companions {

// Exit codes common to the programs; a program documents any further code of its own.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Writes "PROGRAM: MESSAGE" and then the usage text to standard error; returns kExitUsage.
int report_usage_error(std::string_view program, std::string_view message, std::string_view usage);

// Writes "PROGRAM: MESSAGE" to standard error; returns `exit_code`.
int report_failure(std::string_view program, std::string_view message,
                   int exit_code = kExitFailure);

// A program's main: parses the command line, then runs the options or reports why the command
// line cannot be acted on (with kExitUsage) without acting.
template <class Options, class Run>
int run_program(int argc, char** argv, std::string_view program, std::string_view usage,
                Result<Options> (*parse)(const std::vector<std::string_view>&), Run run) {
  auto parsed = parse(std::vector<std::string_view>(argv + 1, argv + argc));
  if (!parsed) return report_usage_error(program, parsed.error(), usage);
  return run(*parsed);
}

}  // namespace vantori::companions
