#pragma once

#include <cstdint>
#include <string>

#include "framework/command.h"
#include "result/result.h"

namespace vantori {

// The command handler: runs or starts the program's own command that the call names and
// returns true, or returns false for a name that no command bears. Names match exactly.
bool dispatch_command(framework::CommandCall& call);

[[noreturn]] void safe_quit();
// Full path of the running executable; fails with the cause when the system gives none.
Result<std::string> get_exe_path();
// The lowest port p, start <= p < end, on which a TCP listener can be set up on 127.0.0.1;
// 0 when none can.
std::uint16_t get_a_available_port(std::uint16_t start, std::uint16_t end);
// The time-stamp service's address for `t`.
std::string timestamp_address(std::uint64_t t);

}  // namespace vantori
