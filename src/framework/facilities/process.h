#pragma once

#include <string>
#include <vector>

#include "framework/facility.h"

// Ending and restarting the client from the page:
//   exit {code: 32-bit integer} -> the process ends at once with that exit code (the parent
//                                  sees its low 8 bits); nothing is answered
//   restart -> the client's executable runs again in this process's place, with the same
//              arguments, working directory and environment; nothing is answered. The new
//              run replaces this one (same process id) instead of starting beside it, so the
//              single-instance guard, released with this run, is taken up by the new one.
//              When the executable cannot be run, the call is rejected with the cause.
namespace vantori::framework::facilities {

// The platform's side (linux/process_linux.cpp here).
//
// Ends the process now: output buffers are flushed, nothing else is cleaned up.
[[noreturn]] void end_process(int code);
// Replaces this process with `executable` run with `args` (the first is its name); every
// descriptor of this process is closed in the new run. Returns the cause only when that fails.
std::string replace_process(const std::string& executable, const std::vector<std::string>& args);
// Replaces this process with a new run of its own executable and arguments.
std::string restart_process();

class Process : public Facility {
 public:
  std::string_view name() const override;
  // On the main thread, which the process ends or is replaced from.
  void handle(std::string_view operation, CommandCall& call, App& app) override;
};

}  // namespace vantori::framework::facilities
