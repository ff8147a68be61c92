/*
 * Start-up's fixed texts: the manifest thread's name, the line ending a failed context build, and
 * the prefixes of build and thread-start faults.
 */
#pragma once

#include <string_view>

// Fixed texts of start-up.
namespace vantori::texts {

inline constexpr std::string_view kManifestThreadName = "creating the generated app context";
inline constexpr std::string_view kManifestFailureLine =
    "The generated application context failed during creation.\n";
inline constexpr std::string_view kBuildFailureText =
    "An error occurred while running the application";
inline constexpr std::string_view kThreadStartFailure = "unable to create thread with 8MiB stack";

}  // namespace vantori::texts
