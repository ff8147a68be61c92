#include "processes/process_end.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "processes/process_identity.h"

namespace vantori::processes {

int open_pidfd(ProcessId pid) {
  // Called directly: this C library's header declares the wrapper without C linkage.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool wait_for_end(int pidfd, std::chrono::steady_clock::time_point deadline) {
  pollfd ended{pidfd, POLLIN, 0};
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    int ready = ::poll(&ended, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool end_left_behind(ProcessId pid, const std::string& start_time) {
  int pidfd = open_pidfd(pid);
  if (pidfd < 0) return false;  // gone
  // Checked after the pidfd is held, so the id cannot pass to another process in between.
  struct stat owner {};
  bool same = !start_time.empty() && start_time_of(pid) == start_time &&
              ::stat(("/proc/" + std::to_string(pid)).c_str(), &owner) == 0 &&
              owner.st_uid == ::geteuid();
  bool ended = same && ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
  if (ended) wait_for_end(pidfd, std::chrono::steady_clock::now() + std::chrono::seconds(2));
  ::close(pidfd);
  return ended;
}

}  // namespace vantori::processes
