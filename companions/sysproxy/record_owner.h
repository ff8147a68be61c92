#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// The copy of the client that a record of the desktop proxy belongs to: the process that ran
// set 2. Its pid alone could name a later process, so the start time and the boot go with it.
namespace vantori::sysproxy {

struct RecordOwner {
  pid_t pid = 0;
  std::string start;  // field 22 of /proc/PID/stat, clock ticks since boot, as text
  std::string boot;   // /proc/sys/kernel/random/boot_id

  bool operator==(const RecordOwner&) const = default;
};

// The process `pid` as a record names it; nothing when it has ended (a zombie has too) or /proc
// does not say.
std::optional<RecordOwner> identify_process(pid_t pid);

// Whether the owner still runs: the same boot, and its pid held by a process of its start time.
bool still_runs(const RecordOwner& owner);

}  // namespace vantori::sysproxy
