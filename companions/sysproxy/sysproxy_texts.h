/*
 * Builds sysproxy's fixed texts: constants are printed or compared as they stand, and each
 * function splices a caller's cause, path or state word into a whole sentence. The failure texts
 * of cannot_look_for_record and unreadable_record end with kInstead, so they also tell the user
 * that only the client's own proxy is switched off.
 */
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Fixed texts of sysproxy: its name and usage, the words it reads, and its failures.
namespace vantori::sysproxy::texts {

inline constexpr std::string_view kProgram = "sysproxy";
inline constexpr std::string_view kUsage =
    "usage: sysproxy set 2 HOST:PORT \"BYPASS-LIST\"   use the proxy HOST:PORT for http and "
    "https,\n"
    "                                                except for the comma-separated hosts\n"
    "       sysproxy set 1 \"\" \"\"                     put the user's own setting back\n";
inline constexpr std::string_view kAction = "set";
// The mode words, as the usage shows: "2" comes with HOST:PORT and a bypass list, and "1" with two
// empty strings.
inline constexpr std::string_view kModeOff = "1";
inline constexpr std::string_view kModeProxy = "2";
// Appended after a semicolon, never on its own.
inline constexpr std::string_view kInstead = "only the client's own proxy is turned off";

inline std::string cannot_record(std::string_view cause) {
  return "the desktop proxy settings cannot be recorded, so they are left as they are: " +
         std::string(cause);
}
inline std::string cannot_look_for_record(std::string_view cause) {
  return "the recorded desktop proxy settings cannot be looked for (" + std::string(cause) + "); " +
         std::string(kInstead);
}
// `kept` completes the clause "the record is", so it must read as the rest of that sentence.
inline std::string unreadable_record(std::string_view path, std::string_view cause,
                                     std::string_view kept) {
  return "the recorded desktop proxy settings " + std::string(path) + " cannot be read (" +
         std::string(cause) + "), the record is " + std::string(kept) + "; " +
         std::string(kInstead);
}
// Names are joined with ", " and no leading separator: {"A", "B"} gives "A, B". An empty list
// leaves nothing before "stay".
inline std::string changed_since(const std::vector<std::string_view>& settings,
                                 std::string_view kept) {
  std::string names;
  for (auto name : settings) names += (names.empty() ? "" : ", ") + std::string(name);
  return "the desktop proxy settings have been changed since the client set its own: " + names +
         " stay as the user set them, and the rest is put back; the settings recorded before are " +
         std::string(kept);
}
inline std::string no_turn(std::string_view cause) {
  return "the desktop proxy settings are left as they are, as another sysproxy is still changing "
         "them: " +
         std::string(cause);
}
inline std::string record_not_removed(std::string_view cause) {
  return "the desktop proxy settings are put back, but their record cannot be removed: " +
         std::string(cause);
}

}  // namespace vantori::sysproxy::texts
