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

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/facilities/process_runner.h"
#include "framework/facility.h"
#include "framework/permissions.h"
#include "result/result.h"

namespace vantori::framework::facilities {

// Whether open hands this address to the default handler.
bool may_open(std::string_view address);

// The output bytes as text, decoded with the encoding that the label names.
std::string decode_output(std::string_view bytes, std::string_view encoding_label);

// Dispatched to the page when a spawned child has ended.
inline constexpr std::string_view kChildEndedEvent = "shell-child-ended";

class Shell : public Facility {
 public:
  // Programs are run from the directory of the running executable, by a runner of its own.
  Shell();
  // Programs are run from `program_directory` instead, by `runner`, which others may share.
  explicit Shell(std::string program_directory,
                 std::shared_ptr<ProcessRunner> runner = open_process_runner());
  ~Shell() override;

  std::string_view name() const override;
  // On the main thread; programs are waited for by the main loop's child watches, so a
  // running program holds no thread.
  void handle(std::string_view operation, CommandCall& call, App& app) override;

 private:
  struct Request;
  std::optional<Request> read_request(CommandCall& call, std::string_view operation,
                                      const PermissionAuthority& authority) const;
  void execute(CommandCall& call, App& app);
  void spawn(CommandCall& call, App& app);
  void kill(CommandCall& call, App& app);
  void open(CommandCall& call, App& app);

  std::optional<std::string> program_directory_;
  std::shared_ptr<ProcessRunner> runner_;
};

}  // namespace vantori::framework::facilities
