/*
 * Holds tasklist's fixed texts: the usage, the no-match line, the labels of each LIST record and
 * the words the command line must contain.
 */
#pragma once

#include <string_view>

// Fixed texts of tasklist: its name and usage, the words it reads and the Windows LIST format.
namespace vantori::tasklist::texts {

inline constexpr std::string_view kProgram = "tasklist";
inline constexpr std::string_view kUsage =
    "usage: tasklist /FO LIST /FI \"ImageName eq NAME\"\n"
    "  /FO LIST     one block of lines per process\n"
    "  /FI FILTER   the processes to list: \"ImageName eq NAME\", NAME with or without \".exe\"\n";
inline constexpr std::string_view kNoMatch =
    "INFO: No tasks are running which match the specified criteria.\n";
// Each label is padded to 14 characters, so the values line up down a record.
inline constexpr std::string_view kImageName = "Image Name:   ";
inline constexpr std::string_view kPid = "PID:          ";
inline constexpr std::string_view kSessionName = "Session Name: ";
inline constexpr std::string_view kSessionNumber = "Session#:     ";
inline constexpr std::string_view kMemUsage = "Mem Usage:    ";
// These three are compared without regard to ASCII case, so "list" or "imagename EQ" are read too.
inline constexpr std::string_view kListFormat = "LIST";
inline constexpr std::string_view kFilterKey = "ImageName";
inline constexpr std::string_view kFilterOperator = "eq";

}  // namespace vantori::tasklist::texts
