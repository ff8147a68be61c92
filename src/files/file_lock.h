#pragma once

#include <chrono>
#include <string>

#include "result/result.h"

// A lock that one process of the user's holds at a time, across programs: an advisory lock on a
// file that stays in its folder. The system lets it go when its holder ends, however it ends, so
// a holder that is killed never leaves it taken.
namespace vantori::files {

class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock();

 private:
  int fd_;
};

// Takes the lock folder/name (the file is made owner-only when missing; the folder must be
// there), waiting up to `patience` while another process holds it.
Result<FileLock> take_lock(const std::string& folder, const std::string& name,
                           std::chrono::milliseconds patience);

}  // namespace vantori::files
