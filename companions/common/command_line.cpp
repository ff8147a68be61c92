/*
 * Writes the companion programs' error reports to standard error. Each report is one "PROGRAM:
 * MESSAGE" line, built whole and written in a single fwrite; for a usage error the usage text
 * follows. The value returned becomes the exit code.
 */
#include "common/command_line.h"

#include <cstdio>
#include <string>

namespace vantori::companions {
namespace {

void write_error(std::string_view program, std::string_view message) {
  std::string line;
  line.append(program).append(": ").append(message).append("\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

int report_usage_error(std::string_view program, std::string_view message, std::string_view usage) {
  write_error(program, message);
  std::fwrite(usage.data(), 1, usage.size(), stderr);
  return kExitUsage;
}

int report_failure(std::string_view program, std::string_view message, int exit_code) {
  write_error(program, message);
  return exit_code;
}

}  // namespace vantori::companions
