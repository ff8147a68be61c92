#pragma once

#include <cstddef>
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

// What a read finds at a file's name.
enum class Found {
  nothing,   // no such file
  content,   // the file's bytes
  unusable,  // something that cannot be used as it stands, and is best set aside
};

struct OwnerFile {
  Found found = Found::nothing;
  std::string bytes;         // when found is content
  std::string why_unusable;  // when found is unusable: "PATH is ...", for a message
};

// Whether a symbolic link at a file's name is followed.
enum class Links {
  refused,
  // When this user owns the link and it leads to a regular file that this user owns: the
  // file the user keeps elsewhere and links in, as dotfile managers do.
  followed_when_owned,
};

// What is at folder/name, read without blocking (a pipe planted there cannot hold the
// program). Unusable: anything but a regular file of this user's (a link that `links` does
// not follow, a pipe, a socket, a device), and a file larger than `max_bytes`, which is never
// read further than that bound. A failure is the system's (an I/O error, a folder that may
// not be read), and says nothing about the file.
Result<OwnerFile> read_owner_file(const std::string& folder, const std::string& name,
                                  std::size_t max_bytes, Links links = Links::refused);

// Replaces folder/name with `bytes`, owner-only (0600), so that a crash at any moment leaves
// either the old content or the new: a temporary file NAME.saving in the same folder is
// written, flushed to disk and renamed over it, and then the folder is flushed. A link that
// `links` follows stays a link: the file it leads to is replaced so, in that file's folder.
Result<void> write_file_atomically(const std::string& folder, const std::string& name,
                                   std::string_view bytes, Links links = Links::refused);

// Renames folder/name to NAME.broken-STAMP (STAMP the UTC time, as in 20250131T235959Z) without
// replacing any file; the name it now has.
Result<std::string> move_aside(const std::string& folder, const std::string& name);

// Removes folder/name for good (the folder is flushed); no such file counts as removed.
Result<void> remove_file(const std::string& folder, const std::string& name);

}  // namespace vantori::files
