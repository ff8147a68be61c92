#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "result/result.h"

// Files that only the user may read and that a crash at any moment leaves whole: the client's
// store and state, and what a companion program must remember from one run to the next.
namespace vantori::files {

// What a save writes first, beside the file: its name followed by this.
inline constexpr std::string_view kSavingSuffix = ".saving";

// The folder of the application `identifier` below the per-user state folder (see
// xdg_folders.h). Only names the folder; nothing is created.
Result<std::string> state_folder(std::string_view identifier);

// Creates each missing folder of `path` owner-only (0700) and makes `path` itself owner-only.
Result<void> make_owner_only_folder(const std::string& path);

// The folder of the application `identifier` below the per-user data or state folder, made
// owner-only (and created when missing).
Result<std::string> open_data_folder(std::string_view identifier);
Result<std::string> open_state_folder(std::string_view identifier);

// The bytes of folder/name, or nullopt when there is no such file. Anything but a regular file
// (a symbolic link planted there, a pipe) is refused: a link as "PATH is a symbolic link, which
// is not followed".
Result<std::optional<std::string>> read_owner_file(const std::string& folder,
                                                   const std::string& name);

// Replaces folder/name with `bytes`, owner-only (0600), so that a crash at any moment leaves
// either the old content or the new: a temporary file NAME.saving in the same folder is
// written, flushed to disk and renamed over it, and then the folder is flushed.
Result<void> write_file_atomically(const std::string& folder, const std::string& name,
                                   std::string_view bytes);

// Renames folder/name to NAME.broken-STAMP (STAMP the UTC time, as in 20250131T235959Z) without
// replacing any file; the name it now has.
Result<std::string> move_aside(const std::string& folder, const std::string& name);

// Removes folder/name for good (the folder is flushed); no such file counts as removed.
Result<void> remove_file(const std::string& folder, const std::string& name);

}  // namespace vantori::files
