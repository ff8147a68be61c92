#pragma once

// The shell facility: the page runs programs of its command scopes, starts and ends companion
// programs, and hands addresses to the desktop's default handler. No shell ever runs: every
// argument reaches the program exactly as given.
//
// Every call has passed the permission authority's grant check (framework/permissions.h)
// before it gets here; execute and spawn are checked against their command scope as well.
//
//   plugin:shell|execute {program, args?, options?: {cwd?, encoding?, sidecar?}}
//       -> {code: int|null, signal: int|null, stdout: text, stderr: text}
//     `program` names an execute-scope entry; `sidecar` (default false) must equal the
//     entry's companion flag. The entry decides what runs: its program, from the directory
//     of the client's executable (a companion entry runs the program of its own name there;
//     the stand-ins for tasklist, netsh and taskkill live there too, as they are not on the
//     search path here), with no arguments, its fixed list whatever the request carries, or
//     the request's `args` unchanged. Runs in `cwd` when given, waits for the end without
//     holding up the main loop, and decodes both outputs with `encoding` (a WHATWG label
//     such as "gbk"; UTF-8 when absent or unknown; malformed bytes become U+FFFD). `code` is
//     null when a signal ended the program, `signal` null when it exited.
//   plugin:shell|spawn {program, args?, options?: {cwd?, sidecar?}} -> {pid}
//     `program` names a spawn-scope entry (only companions there), started as execute would,
//     in a process group of its own, and kept until it ends or is killed; its output is
//     discarded. An ended child is reaped, and its end reaches the page as the event
//     kChildEndedEvent with {pid, code, signal} (as execute gives them), killed or not.
//   plugin:shell|kill {pid} -> null
//     Ends (SIGKILL) a child that this page spawned and that still runs, and answers once it
//     is gone; any other process id is refused.
//   plugin:shell|open {path} -> null
//     Hands the address to the desktop's default handler: only http and https addresses
//     whose host begins with a letter, digit or underscore, and mailto: and tel: addresses.
//     Any other address is rejected with a refusal text and nothing is opened.
//
// Refused: a name that the operation's scope does not hold with the request's companion flag
// (the authority's text), a kill of anything but a held child, an address that open does not
// accept, malformed arguments (the bridge's invalid-argument text). A program that cannot be
// started (the execute entry "get-uuid" names no executable) rejects with the cause. A
// refusal runs nothing.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/facility.h"
#include "framework/permissions.h"
#include "result/result.h"

namespace vantori::framework::facilities {

// Whether open hands this address to the default handler.
bool may_open(std::string_view address);

// The output bytes as text, decoded with the encoding that the label names.
std::string decode_output(std::string_view bytes, std::string_view encoding_label);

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

// Dispatched to the page when a spawned child has ended.
inline constexpr std::string_view kChildEndedEvent = "shell-child-ended";

// The platform's side of the facility. Callbacks run on the main thread.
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
  // reaps it and calls `ended`. Its process id, or the text of why it could not be started.
  virtual Result<ProcessId> start(const ProgramLaunch& launch, Ended ended) = 0;
  // Kills a child that start() gave and that is still held and calls `killed` once it is gone;
  // false, with nothing done, for any other process id.
  virtual bool kill(ProcessId pid, std::function<void()> killed) = 0;
  // Kills every child still held, without waiting for them.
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

class Shell : public Facility {
 public:
  // Programs are run from the directory of the running executable.
  Shell();
  // Programs are run from `program_directory` instead.
  explicit Shell(std::string program_directory,
                 std::unique_ptr<ProcessRunner> runner = open_process_runner());
  ~Shell() override;

  std::string_view name() const override;
  // On the main thread; programs are waited for by the main loop's child watches, so a
  // running program holds no thread.
  void handle(std::string_view operation, CommandCall& call, App& app) override;

  // For the client's own tidying up, not for the page. Runs the companion program `name` in
  // the program directory with `args` while the caller waits, for at most `limit`.
  Result<ChildEnd> run_companion_and_wait(std::string_view name,
                                          const std::vector<std::string>& args,
                                          std::chrono::milliseconds limit);
  // Deals with the children that other copies of the application left in its state folder
  // (see ProcessRunner::take_over_child_list) and keeps this copy's list there from now on.
  Result<void> take_over_children(const App& app, LeftBehind left_behind);
  // Kills every child still running, at once.
  void kill_children();
  // Kills every program that execute started and that is still running, and waits a moment
  // for their ends, so that none of them changes anything after the caller's tidying up.
  void kill_running_programs();

 private:
  struct Request;
  std::optional<Request> read_request(CommandCall& call, std::string_view operation,
                                      const PermissionAuthority& authority) const;
  void execute(CommandCall& call, App& app);
  void spawn(CommandCall& call, App& app);
  void kill(CommandCall& call, App& app);
  void open(CommandCall& call, App& app);

  std::optional<std::string> program_directory_;
  std::unique_ptr<ProcessRunner> runner_;
};

}  // namespace vantori::framework::facilities
