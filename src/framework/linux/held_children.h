#pragma once

#include <functional>
#include <memory>
#include <string>

#include "framework/facilities/process_runner.h"

// The children that ProcessRunner::start spawns: each held until a watch on the calling thread's
// main context reaps it, and listed in this copy's child list meanwhile.
namespace vantori::framework::facilities {

struct Children;

class HeldChildren {
 public:
  HeldChildren();
  // The children go with it, so a runner that is torn down leaves none behind; their watches
  // stay to reap them.
  ~HeldChildren();
  HeldChildren(const HeldChildren&) = delete;
  HeldChildren& operator=(const HeldChildren&) = delete;

  Result<ProcessId> start(const ProgramLaunch& launch, ProcessRunner::Ended ended);
  bool kill(ProcessId pid, std::function<void()> killed);
  void kill_all();
  void take_over_child_list(const std::string& folder, LeftBehind left_behind);

 private:
  std::shared_ptr<Children> children_;
};

}  // namespace vantori::framework::facilities
