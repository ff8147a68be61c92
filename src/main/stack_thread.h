#pragma once

#include <cstddef>
#include <functional>

#include "result/result.h"

namespace vantori {

// Runs a job on a new thread whose stack holds stack_bytes and waits for it to end. Fails with
// the system's description, the job not run, when no such thread can be started.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& job);

}  // namespace vantori
