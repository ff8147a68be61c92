#pragma once

#include <chrono>
#include <memory>

#include "framework/facilities/process_runner.h"

// Programs run to their end, as ProcessRunner::run and run_and_wait say.
namespace vantori::framework::facilities {

class RunningPrograms;

// The programs that run() starts through GIO's GSubprocess, each reported on the calling
// thread's main context once it has ended and both its outputs are closed.
class ProgramRuns {
 public:
  ProgramRuns();
  ~ProgramRuns();
  ProgramRuns(const ProgramRuns&) = delete;
  ProgramRuns& operator=(const ProgramRuns&) = delete;

  void run(const ProgramLaunch& launch, ProcessRunner::Finished finished);
  // Kills every program that run() started and that has not ended yet, and waits until each
  // has, for `patience` at most, without reaping any.
  void kill_all_and_wait(std::chrono::milliseconds patience);

 private:
  std::shared_ptr<RunningPrograms> running_;
};

// Runs the program with the caller's standard output and error while the caller waits, for at
// most `limit` (a program still running then is killed), and reaps it.
Result<ChildEnd> run_and_wait(const ProgramLaunch& launch, std::chrono::milliseconds limit);

}  // namespace vantori::framework::facilities
