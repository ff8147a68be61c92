#pragma once

#include <string_view>

#include "framework/facilities/facility_texts.h"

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

}  // namespace vantori::framework::facilities::texts
