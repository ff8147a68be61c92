#include "processes/process_identity.h"

#include <fstream>
#include <sstream>

namespace vantori::processes {
namespace {

constexpr int kStartTimeField = 22;  // of /proc/PID/stat

std::optional<std::string> first_line(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  if (!std::getline(file, line) || line.empty()) return std::nullopt;
  return line;
}

}  // namespace

std::optional<std::string> start_time_of(ProcessId pid) {
  auto stat = first_line("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  auto close = stat->rfind(')');  // the name before it may hold anything
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(close + 1));
  std::string field;
  for (int number = 3; number <= kStartTimeField && fields >> field; ++number) {
    if (number == 3 && (field == "Z" || field == "X")) return std::nullopt;
    if (number == kStartTimeField) return field;
  }
  return std::nullopt;
}

std::string boot_id() { return first_line("/proc/sys/kernel/random/boot_id").value_or(""); }

std::optional<ProcessIdentity> identify_process(ProcessId pid) {
  auto start = start_time_of(pid);
  std::string boot = boot_id();
  if (!start || boot.empty()) return std::nullopt;
  return ProcessIdentity{pid, *start, boot};
}

bool still_runs(const ProcessIdentity& process) {
  auto now = identify_process(process.pid);
  return now && *now == process;
}

}  // namespace vantori::processes
