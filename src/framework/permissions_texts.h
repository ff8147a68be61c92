/*
 * Builds the fixed refusal texts of the permission authority from the facility, the operation and
 * the rejected value; the k-constants are the reasons spliced into the command and URL refusals.
 */
#pragma once

#include <string>
#include <string_view>

#include "framework/permissions.h"

// Fixed texts of the permission authority's refusals.
namespace vantori::framework::texts {

// Example: ("storage", "read") gives "storage.read".
inline std::string operation(std::string_view facility, std::string_view operation) {
  return std::string(facility) + "." + std::string(operation);
}

inline std::string not_granted(std::string_view facility, std::string_view op,
                               std::string_view window_label) {
  return "the page may not use " + operation(facility, op) + " in the window \"" +
         std::string(window_label) + "\"";
}

inline std::string foreign_origin(std::string_view facility, std::string_view op,
                                  std::string_view page_uri) {
  return "the page at \"" + std::string(page_uri) + "\" may not use " + operation(facility, op) +
         ": facilities are granted only to the application's own page";
}

// Example: ("execute", "git", false, kNoSuchEntry) gives: the page may not execute "git" without
// the companion flag: the execute scope holds no such entry.
inline std::string command_refused(std::string_view op, std::string_view name, bool companion,
                                   std::string_view reason) {
  return "the page may not " + std::string(op) + " \"" + std::string(name) + "\" " +
         (companion ? "with" : "without") + " the companion flag: the " + std::string(op) +
         " scope " + std::string(reason);
}
inline constexpr std::string_view kNoSuchEntry = "holds no such entry";
inline constexpr std::string_view kEntryDenied = "denies it";

inline std::string url_refused(std::string_view facility, std::string_view op,
                               std::string_view address, std::string_view reason) {
  return "the page may not use " + operation(facility, op) + " for \"" + std::string(address) +
         "\": " + std::string(reason);
}
inline constexpr std::string_view kOutsideScope = "the address is outside its scope";
inline constexpr std::string_view kUrlDenied = "its scope denies the address";

// Thrown by PermissionAuthority::add as the text of std::invalid_argument, for a grant whose scope
// id has no scope.
inline std::string unknown_scope(ScopeId id) {
  return "a grant refers to the scope " + std::to_string(id) + ", which was never added";
}

}  // namespace vantori::framework::texts
