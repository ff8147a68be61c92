/*
 * Opens or creates the lock file, then polls a non-blocking exclusive flock until it is granted or
 * the patience runs out. The returned FileLock owns the descriptor, and closing it lets the lock
 * go.
 */
#include "files/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace vantori::files {
namespace {

constexpr std::chrono::milliseconds kRetryEvery{10};

}  // namespace

// Leaving -1 behind keeps the moved-from destructor from closing the descriptor a second time.
FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FileLock> take_lock(const std::string& folder, const std::string& name,
                           std::chrono::milliseconds patience) {
  std::string path = folder + "/" + name;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failure(path + ": " + std::strerror(errno));
  // Wrapped before the loop, so every failure return below closes the descriptor.
  FileLock held(fd);
  auto deadline = std::chrono::steady_clock::now() + patience;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return failure(path + ": " + std::strerror(errno));
    // Checked after a failed try, so zero patience still makes one attempt.
    if (std::chrono::steady_clock::now() >= deadline) {
      // Whole seconds, truncated: a patience of 1500 ms reads "1 s".
      return failure("another program has held " + path + " for longer than " +
                     std::to_string(patience.count() / 1000) + " s");
    }
    std::this_thread::sleep_for(kRetryEvery);
  }
  return held;
}

}  // namespace vantori::files
