/*
 * Keeps a per-thread name for fault reports. fatal_fault reports a fault and throws.
 * end_process_after_fault reports, flushes stdout and exits with kFatalFaultExitCode without
 * unwinding.
 */
#include "framework/fatal_fault.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "framework/os_thread.h"

namespace vantori::framework {
namespace {

std::string& thread_name_slot() {
  // Because the name is thread_local, each thread reports as "main" until name_current_thread is
  // called on it.
  thread_local std::string name = "main";
  return name;
}

}  // namespace

void name_current_thread(const std::string& name) {
  thread_name_slot() = name;
  name_os_thread(name);
}

const std::string& current_thread_name() { return thread_name_slot(); }

void report_fault(std::string_view message) {
  std::cerr << "thread '" << current_thread_name() << "' hit a fatal fault: " << message
            << std::endl;
}

void fatal_fault(const std::string& message) {
  report_fault(message);
  throw FatalFault(message);
}

void end_process_after_fault(std::string_view what) noexcept {
  // An empty text means the fault was already reported.
  if (!what.empty()) report_fault(what);
  std::fflush(stdout);
  std::_Exit(kFatalFaultExitCode);
}

}  // namespace vantori::framework
