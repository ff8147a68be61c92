#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The running processes as /proc shows them, for the tasklist and taskkill stand-ins.
namespace vantori::companions {

struct ProcessInfo {
  pid_t pid = 0;
  // File name of the executable. It comes from /proc/PID/exe; where that link cannot be read
  // (another user's process, without privileges) it is the kernel's process name instead.
  std::string image_name;
  bool image_name_from_executable = false;
  uid_t real_uid = 0;
  pid_t session_id = 0;
  std::string terminal;  // "pts/3", "tty1", or empty when the process has none
  std::uint64_t resident_kib = 0;
};

// Every live user-space process, in ascending PID order; kernel threads, zombies and processes
// that end while being read are left out. Nothing when /proc cannot be read at all.
std::optional<std::vector<ProcessInfo>> list_processes();

// One process, or nothing when it is gone, a zombie or a kernel thread.
std::optional<ProcessInfo> read_process(pid_t pid);

// Whether a process's image name is the name asked for. A trailing ".exe" on either side is
// ignored, so the Windows name "radazaz.exe" finds the program "radazaz".
bool image_name_matches(std::string_view image_name, std::string_view wanted);

}  // namespace vantori::companions
