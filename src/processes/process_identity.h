#pragma once

#include <optional>
#include <string>

#include "processes/process_stat.h"

// Which process a process id names, past the moment it was read: an id alone may pass to a later
// process, so the time the process started and the boot it runs in go with it. Used by the client
// for the children it lists and by sysproxy for the copy of the client that its record belongs to.
namespace vantori::processes {

struct ProcessIdentity {
  ProcessId pid = 0;
  std::string start;  // when it started, in clock ticks since boot
  std::string boot;   // the boot it runs in

  bool operator==(const ProcessIdentity&) const = default;
};

// When the process started, in clock ticks since boot; nothing when it is gone or has ended and
// waits to be reaped (nothing of it is left to end).
std::optional<std::string> start_time_of(ProcessId pid);

// The boot the system runs in now.
std::string boot_id();

// The process as it runs now; nothing when it has ended or the system does not say.
std::optional<ProcessIdentity> identify_process(ProcessId pid);

// Whether the process still runs: the same boot, and its id held by a process that started then.
bool still_runs(const ProcessIdentity& process);

}  // namespace vantori::processes
