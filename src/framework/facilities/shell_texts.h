/*
 * Holds the shell facility's fixed failure texts and small builders that splice a key, entry,
 * process id or address into a sentence with its cause. Each builder returns a new std::string and
 * keeps no state.
 */
#pragma once

#include <string>
#include <string_view>

// Fixed texts of the shell facility's failures.
namespace vantori::framework::facilities::texts {

inline constexpr std::string_view kExpectedObject = "expected an object";
inline constexpr std::string_view kExpectedTextList = "expected a list of texts";
inline constexpr std::string_view kExpectedProcessId = "expected a process id";
inline constexpr std::string_view kHoldsNul =
    "a text holds a NUL character, which no program can be given";
inline constexpr std::string_view kNoDirectory =
    "the directory of the client's executable is unknown, so no program can be run";

// Quotes the key in backticks before the cause: bad_option("cwd", kExpectedTextList) gives "`cwd`:
// expected a list of texts".
inline std::string bad_option(std::string_view key, std::string_view cause) {
  return "`" + std::string(key) + "`: " + std::string(cause);
}

// The entry is put in double quotes as given; nothing inside it is escaped.
inline std::string cannot_run(std::string_view entry, std::string_view cause) {
  return "\"" + std::string(entry) + "\" cannot be run: " + std::string(cause);
}

inline std::string no_state_folder(std::string_view cause) {
  return "the children of an earlier run cannot be looked for: " + std::string(cause);
}

inline std::string child_list_not_kept(std::string_view cause) {
  return "the list of running children cannot be kept: " + std::string(cause);
}
// Takes the id as an int and writes it in decimal: 4211 gives "ended process 4211, which an
// earlier run left behind".
inline std::string left_behind_ended(int pid) {
  return "ended process " + std::to_string(pid) + ", which an earlier run left behind";
}
inline constexpr std::string_view kNotIdentified = "the system does not say which process this is";
inline std::string child_list_not_removed(std::string_view cause) {
  return "a list of children that is done with cannot be removed: " + std::string(cause);
}
// Puts `why` first and appends where the list was kept, so one sentence carries both the cause and
// its outcome.
inline std::string child_list_set_aside(std::string_view why, std::string_view aside) {
  return std::string(why) + "; it is kept as " + std::string(aside) +
         " and nothing it names is ended";
}

// Unlike left_behind_ended, takes the process id as text, so it is echoed exactly as it was given.
inline std::string kill_refused(std::string_view pid) {
  return "the page may not kill the process " + std::string(pid) +
         ": it is no running child that the page spawned";
}

// The address is quoted as given; the accepted kinds of address are only stated here, not checked.
inline std::string open_refused(std::string_view address) {
  return "the page may not open \"" + std::string(address) +
         "\": only http and https addresses whose host begins with a letter, digit or "
         "underscore, and mailto: and tel: addresses are opened";
}

inline std::string cannot_open(std::string_view address, std::string_view cause) {
  return "\"" + std::string(address) + "\" cannot be opened: " + std::string(cause);
}

}  // namespace vantori::framework::facilities::texts
