/*
 * Holds taskkill's fixed texts: the constants are printed as they stand, and each function builds
 * one whole Windows-style message line from a name, a PID or an errno value.
 */
#pragma once

#include <sys/types.h>

#include <cstring>
#include <string>
#include <string_view>

// Fixed texts of taskkill: its name and usage, and the Windows tool's messages it gives.
namespace vantori::taskkill::texts {

inline constexpr std::string_view kProgram = "taskkill";
inline constexpr std::string_view kUsage =
    "usage: taskkill /f /im NAME\n"
    "  /f        end the processes forcibly (the only way this program ends them)\n"
    "  /im NAME  executable name of the processes to end, with or without \".exe\"\n";

// Each message ends in "\n", so run can concatenate several into one output.
inline std::string success(std::string_view image_name, pid_t pid) {
  return "SUCCESS: The process \"" + std::string(image_name) + "\" with PID " +
         std::to_string(pid) + " has been terminated.\n";
}
inline std::string not_found(std::string_view name) {
  return "ERROR: The process \"" + std::string(name) + "\" not found.\n";
}
// `error` must be an errno value for strerror, whose text forms a second "Reason:" line.
inline std::string not_terminated(pid_t pid, int error) {
  return "ERROR: The process with PID " + std::to_string(pid) +
         " could not be terminated.\nReason: " + std::strerror(error) + "\n";
}

}  // namespace vantori::taskkill::texts
