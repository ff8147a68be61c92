#include "sysproxy/client_copy.h"

#include <unistd.h>

#include <string>
#include <string_view>

namespace vantori::sysproxy {

bool runs_the_client(processes::ProcessId pid) {
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char target[4096];
  ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  if (length <= 0 || static_cast<std::size_t>(length) == sizeof target) return false;
  std::string_view path(target, static_cast<std::size_t>(length));
  // a file replaced since the process started (a new build) still counts as the one at its path
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
  return path.substr(path.rfind('/') + 1) == VANTORI_PRODUCT_NAME;
}

}  // namespace vantori::sysproxy
