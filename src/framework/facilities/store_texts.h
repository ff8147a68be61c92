#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Fixed texts of the store; the cause or the name follows each.
namespace vantori::framework::facilities::texts {

inline constexpr std::string_view kPathRefusedPrefix = "the store path \"";
inline constexpr std::string_view kPathRefusedReason =
    "\" is refused: a store is a file name directly inside the store folder, without \"..\", "
    "path separators or an absolute path";
inline constexpr std::string_view kPathReserved =
    "\" is refused: names ending in \".saving\" are kept for the store's temporary files";
inline constexpr std::string_view kNoStore = "no store is open with the id ";
inline constexpr std::string_view kNoIdentifier =
    "the application has no identifier to keep stores under";
inline constexpr std::string_view kFolderFailed = "the store folder could not be opened: ";
inline constexpr std::string_view kLoadFailed = "the store file could not be read: ";
inline constexpr std::string_view kSaveFailed = "the store file could not be saved: ";

inline std::string not_an_object(std::string_view path, std::string_view cause) {
  return std::string(path) + " is not a JSON object (" + std::string(cause) + ")";
}

// The line on standard error for a store file that was set aside; `problem` names the file.
inline std::string set_aside(std::string_view problem, std::string_view aside) {
  return "store: " + std::string(problem) + "; it is kept as " + std::string(aside) +
         " and the store opens empty";
}

inline std::string not_a_folder(std::string_view path) {
  return std::string(path) + " is not a folder";
}

// The line on standard error for a store that opens without its folder; `why` says why.
inline std::string opens_unsaved(std::string_view why) {
  return "store: " + std::string(why) + "; the store opens empty and cannot be saved";
}

inline std::string too_large_to_save(std::size_t bytes, std::size_t max_bytes) {
  return "its text would take " + std::to_string(bytes) + " bytes, more than the " +
         std::to_string(max_bytes) + " that a store file may hold";
}

}  // namespace vantori::framework::facilities::texts
