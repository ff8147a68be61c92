/*
 * Ties a process id to the process that holds it now: identify_process pairs the start time from
 * /proc/PID/stat with the current boot id, and still_runs compares a stored identity with a fresh
 * one, field by field.
 */
#include "processes/process_identity.h"

#include <fstream>

namespace vantori::processes {

std::optional<std::string> start_time_of(ProcessId pid) {
  auto stat = read_process_stat(pid);
  if (!stat) return std::nullopt;
  return std::move(stat->start_time);
}

std::string boot_id() {
  std::ifstream file("/proc/sys/kernel/random/boot_id");
  std::string line;
  std::getline(file, line);
  return line;
}

std::optional<ProcessIdentity> identify_process(ProcessId pid) {
  auto start = start_time_of(pid);
  std::string boot = boot_id();
  // An empty boot id counts as unknown, so no identity is formed without one.
  if (!start || boot.empty()) return std::nullopt;
  return ProcessIdentity{pid, *start, boot};
}

bool still_runs(const ProcessIdentity& process) {
  auto now = identify_process(process.pid);
  return now && *now == process;
}

}  // namespace vantori::processes
