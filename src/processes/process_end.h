#pragma once

#include <chrono>
#include <string>

#include "processes/process_stat.h"

// Ending a process by its id without reaching another: a pidfd holds on to one process, so a
// signal sent through it can never reach a later holder of the id.
namespace vantori::processes {

// A pidfd on the process; -1 when it is gone (or the system has none).
int open_pidfd(ProcessId pid);

// Waits until the process behind the pidfd has ended, until the deadline at most; whether it
// has. Nothing is reaped: the pidfd is readable once the process has ended.
bool wait_for_end(int pidfd, std::chrono::steady_clock::time_point deadline);

// Ends (SIGKILL) a process that an earlier run listed with its start time, when it is still that
// process and this user's, and waits a moment (2 seconds at most) for its end; whether it was
// ended.
bool end_left_behind(ProcessId pid, const std::string& start_time);

}  // namespace vantori::processes
