#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace vantori::framework {

// The exit code of a process that a fatal fault ends, a failed start included.
inline constexpr int kFatalFaultExitCode = 101;

// A fault the program cannot answer to anyone: it is reported on standard error, then unwinds
// to the nearest catch site (the manifest thread's body, the process entry or a callback
// trampoline of the event loop), which ends the thread's work or the process.
class FatalFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes "thread '<name>' hit a fatal fault: <message>" to standard error.
void report_fault(std::string_view message);

// Writes "thread '<name>' hit a fatal fault: <message>" to standard error and throws FatalFault.
[[noreturn]] void fatal_fault(const std::string& message);

// Names the calling thread for fault reports; the operating system sees at most its first 15
// bytes, as Linux allows no more.
void name_current_thread(const std::string& name);
const std::string& current_thread_name();

// Runs a callback that the event loop calls; a fault or stray exception there ends the process,
// since it cannot unwind through the toolkit's C frames.
template <class F>
void run_guarded(F&& callback) noexcept;

[[noreturn]] void end_process_after_fault(std::string_view what) noexcept;

template <class F>
void run_guarded(F&& callback) noexcept {
  try {
    callback();
  } catch (const FatalFault&) {
    end_process_after_fault({});  // already reported where it was raised
  } catch (const std::exception& error) {
    end_process_after_fault(error.what());
  } catch (...) {
    end_process_after_fault("unknown exception");
  }
}

}  // namespace vantori::framework
