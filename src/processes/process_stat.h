#pragma once

#include <optional>
#include <string>

// What the system says of a running process in /proc/PID/stat, read in one place for the client
// and its companion programs alike.
namespace vantori::processes {

using ProcessId = int;

// The fields of a running process's stat line that anything here reads.
struct ProcessStat {
  char state = 0;              // the one-letter state: R, S, D, T, ...
  long session = 0;            // the session's id
  unsigned long terminal = 0;  // the controlling terminal's device number; 0 for none
  unsigned long flags = 0;     // the kernel's PF_* flags
  std::string start_time;      // when it started, in clock ticks since boot
};

// The process's stat; nothing when it is gone or has ended and waits to be reaped or to go (a
// zombie "Z", or dead: "X", and "x" as older kernels show it), as nothing of it is left to list
// or to end.
std::optional<ProcessStat> read_process_stat(ProcessId pid);

}  // namespace vantori::processes
