#include "framework/fatal_fault.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace vantori::framework {
namespace {

constexpr int kFaultExitCode = 101;
constexpr std::size_t kOsThreadNameLimit = 15;

std::string& thread_name_slot() {
  thread_local std::string name = "main";
  return name;
}

}  // namespace

void name_current_thread(const std::string& name) {
  thread_name_slot() = name;
  pthread_setname_np(pthread_self(), name.substr(0, kOsThreadNameLimit).c_str());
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
  if (!what.empty()) report_fault(what);
  std::fflush(stdout);
  std::_Exit(kFaultExitCode);
}

}  // namespace vantori::framework
