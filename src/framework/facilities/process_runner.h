#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "result/result.h"

// The client's programs and children, with one owner: the runner that the client is put
// together with, shared by the page's shell facility (which runs and starts them) and the
// client's own care for the desktop (which tidies up after them). No shell ever runs: every
// argument reaches the program exactly as given, with standard input from /dev/null and no
// descriptor of the client leaked into it.
namespace vantori::framework::facilities {

// One program to run: its path, its arguments (without the program itself) and the working
// directory (the client's own when absent).
struct ProgramLaunch {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::string> cwd;
};

// How a program ended: the exit code when it exited, else the signal that ended it.
struct ChildEnd {
  std::optional<int> code;
  std::optional<int> signal;
};

// How a program run to its end ended, and what it wrote.
struct ProgramOutcome : ChildEnd {
  std::string out;  // raw bytes of standard output
  std::string err;  // raw bytes of standard error
};

// A child's process id, as the system gives it.
using ProcessId = int;

// What becomes of the children that a copy of the client which has ended left running: ended,
// or kept for a later start while the desktop may still point at them.
enum class LeftBehind { end, keep };

// The platform's side. Callbacks run on the main thread; only run_and_wait and
// kill_running_programs hold the caller up, as the client's tidy-up needs them to.
class ProcessRunner {
 public:
  using Finished = std::function<void(Result<ProgramOutcome> outcome)>;
  using Done = std::function<void(Result<void> opened)>;
  using Ended = std::function<void(ProcessId pid, ChildEnd end)>;

  virtual ~ProcessRunner() = default;
  // Runs the program to its end; `finished` gets the outcome, or the text of why it could
  // not be started.
  virtual void run(const ProgramLaunch& launch, Finished finished) = 0;
  // Runs the program with the caller's standard output and error while the caller waits, for
  // at most `limit` (a program still running then is killed); how it ended. For the client's
  // own tidying up, where no main loop may turn.
  virtual Result<ChildEnd> run_and_wait(const ProgramLaunch& launch,
                                        std::chrono::milliseconds limit) = 0;
  // Starts the program in a process group of its own, so that a terminal's Ctrl-C reaches the
  // client, which ends its children in order, and holds it until it ends or is killed; then
  // reaps it and calls `ended`. Its output is discarded. Its process id, or the text of why it
  // could not be started.
  virtual Result<ProcessId> start(const ProgramLaunch& launch, Ended ended) = 0;
  // Kills a child that start() gave and that is still held and calls `killed` once it is gone;
  // false, with nothing done, for any other process id.
  virtual bool kill(ProcessId pid, std::function<void()> killed) = 0;
  // Kills every child still held, without waiting for them; this copy's list of them goes with
  // them, as a later start has nothing of theirs to end.
  virtual void kill_all() = 0;
  // Kills every program that run() started and that has not ended yet, and waits a moment
  // (about a second at most) until each has, without reaping it.
  virtual void kill_running_programs() = 0;
  // Looks at the child lists in `folder`, one for each copy of the client that has children
  // running: a list of a copy that still runs is left alone; the children of a copy that has
  // ended are ended as `left_behind` says (only those that are still the same processes, not
  // others that took their ids since) and its list goes, or all is left for a later start; a
  // list from an earlier boot names nothing to end and goes. Then keeps this copy's own list
  // there, written whenever a child is started or reaped and removed once none is left, so
  // that a run that ends without letting its children go leaves a later start what to end.
  virtual void take_over_child_list(const std::string& folder, LeftBehind left_behind) = 0;
  // Hands the address to the desktop's default handler.
  virtual void open_uri(const std::string& uri, Done done) = 0;
};

// Supplied by the backend the build selects (linux/process_runner.cpp here).
std::unique_ptr<ProcessRunner> open_process_runner();

}  // namespace vantori::framework::facilities
