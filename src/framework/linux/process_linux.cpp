// Ending and restarting the process on Linux.
#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/executable.h"
#include "framework/facilities/process.h"
#include "framework/facilities/single_instance.h"

namespace vantori::framework::facilities {
namespace {

// Runs `executable` in this process's place; returns errno only when that fails.
int exec_in_place(const std::string& executable, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  // The new run starts with nothing of this one open: no lock of the single-instance guard, no
  // socket of the web view's helper processes, no connection left over.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv(executable.c_str(), argv.data());
  return errno;
}

}  // namespace

void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

std::string replace_process(const std::string& executable, const std::vector<std::string>& args) {
  int error = exec_in_place(executable, args);
  return executable + ": " + std::strerror(error);
}

std::string restart_process() {
  constexpr const char* kRunningImage = "/proc/self/exe";
  std::vector<std::string> args = process_arguments();
  if (args.empty()) args.push_back(kRunningImage);
  // The executable's file, so that a client updated in place starts as the new version; the
  // running image when that file has gone.
  if (auto file = executable_path()) {
    int error = exec_in_place(*file, args);
    if (error != ENOENT) return *file + ": " + std::strerror(error);
  }
  return replace_process(kRunningImage, args);
}

}  // namespace vantori::framework::facilities
