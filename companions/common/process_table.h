#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.h"

// The calling user's running processes as /proc shows them, named by their executables, for the
// tasklist and taskkill stand-ins. Another user's process is never in the table: a name lookup
// must not find, let alone end, what is not the caller's.
namespace vantori::companions {

struct ProcessInfo {
  pid_t pid = 0;
  // File name of the executable, from /proc/PID/exe. Never the kernel's process name, which any
  // program can set to anything.
  std::string image_name;
  std::string executable_directory;  // the folder the executable lies in
  pid_t session_id = 0;
  std::string terminal;  // "pts/3", "tty1", or empty when the process has none
  std::uint64_t resident_kib = 0;
};

// Every live process whose real user is the caller, in ascending PID order. Left out: kernel
// threads, zombies, processes whose executable cannot be read and those that end while being
// read. Fails with "cannot read the process table in /proc" when /proc cannot be read at all.
Result<std::vector<ProcessInfo>> list_processes();

// One process as list_processes() would list it, or nothing when it would not be listed.
std::optional<ProcessInfo> read_process(pid_t pid);

// The folder of this program's own executable; empty when the system does not say.
std::string own_executable_directory();

// Whether this copy of the program deals with the process at all. The stand-ins of the test
// build (compiled with VANTORI_OWN_BUILD_ONLY) see only programs run from their own folder, so
// that a test run never lists or ends a program of the user's own client or of another run.
inline bool in_scope([[maybe_unused]] const ProcessInfo& process) {
#ifdef VANTORI_OWN_BUILD_ONLY
  static const std::string own = own_executable_directory();
  return !own.empty() && process.executable_directory == own;
#else
  return true;
#endif
}

// Whether a process's image name is the name asked for. A trailing ".exe" on either side is
// ignored, so the Windows name "radazaz.exe" finds the program "radazaz".
bool image_name_matches(std::string_view image_name, std::string_view wanted);

// Whether the process is one this copy deals with and has the image name asked for.
inline bool is_named(const ProcessInfo& process, std::string_view wanted) {
  return in_scope(process) && image_name_matches(process.image_name, wanted);
}

}  // namespace vantori::companions
