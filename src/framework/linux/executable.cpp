/*
 * Finds the running program's path through the /proc/self/exe link, and its folder as that path up
 * to the last slash.
 */
#include "framework/executable.h"

#include <linux/limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vantori::framework {

Result<std::string> executable_path() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return failure(std::strerror(errno));
    // readlink does not say that it cut the path short, so a result that fills the buffer is
    // retried with a buffer twice the size.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> executable_directory() {
  auto path = executable_path();
  if (!path) return std::nullopt;
  auto slash = path->rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  // A program at "/prog" has its slash at 0 and gets "/", not an empty folder.
  return slash == 0 ? std::string("/") : path->substr(0, slash);
}

}  // namespace vantori::framework
