/*
 * Tells one process from any later one that reuses its pid, by pairing the pid with its start time
 * from /proc/PID/stat and the boot id; still_runs matches all three.
 */
#include "sysproxy/record_owner.h"

#include <fstream>
#include <sstream>

namespace vantori::sysproxy {
namespace {

constexpr int kStartTimeField = 22;

std::optional<std::string> first_line(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  // An unreadable file and an empty first line both give nothing.
  if (!std::getline(file, line) || line.empty()) return std::nullopt;
  return line;
}

std::optional<std::string> start_time_of(pid_t pid) {
  auto stat = first_line("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  auto close = stat->rfind(')');  // the name before it may hold anything
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(close + 1));
  std::string field;
  // Fields are counted from the one after the last ')', which is field 3, the state; Z or X means
  // ended.
  for (int number = 3; number <= kStartTimeField && fields >> field; ++number) {
    if (number == 3 && (field == "Z" || field == "X")) return std::nullopt;
    if (number == kStartTimeField) return field;
  }
  return std::nullopt;
}

}  // namespace

std::optional<RecordOwner> identify_process(pid_t pid) {
  auto start = start_time_of(pid);
  auto boot = first_line("/proc/sys/kernel/random/boot_id");
  if (!start || !boot) return std::nullopt;
  return RecordOwner{pid, *start, *boot};
}

bool still_runs(const RecordOwner& owner) {
  auto now = identify_process(owner.pid);
  return now && *now == owner;
}

}  // namespace vantori::sysproxy
