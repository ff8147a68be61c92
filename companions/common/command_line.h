#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// A command line that cannot be acted on, with the reason.
struct UsageError {
  std::string message;
};

// A program's main: parses the command line, then runs the options or reports the usage error
// (with kExitUsage) without acting.
template <class Options, class Run>
int run_program(int argc, char** argv, std::string_view program, std::string_view usage,
                std::variant<Options, UsageError> (*parse)(const std::vector<std::string_view>&),
                Run run) {
  auto parsed = parse(std::vector<std::string_view>(argv + 1, argv + argc));
  if (auto* error = std::get_if<UsageError>(&parsed)) {
    return report_usage_error(program, error->message, usage);
  }
  return run(std::get<Options>(parsed));
}

}  // namespace vantori::companions
