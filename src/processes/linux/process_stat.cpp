/*
 * Parses the one line of /proc/PID/stat into a ProcessStat. read_process_stat drops everything up
 * to the name's last ')', splits the rest on spaces and newlines, and picks fields by their
 * proc(5) number. A process in an ended state, a short line, or a field that does not parse as a
 * number yields nothing.
 */
#include "processes/process_stat.h"

#include <charconv>
#include <fstream>
#include <string_view>
#include <vector>

namespace vantori::processes {
namespace {

constexpr std::string_view kEndedStates = "ZXx";
// Field numbers as proc(5) counts them, from 1 for the process id.
constexpr std::size_t kStateField = 3;
constexpr std::size_t kSessionField = 6;
constexpr std::size_t kTerminalField = 7;
constexpr std::size_t kFlagsField = 9;
constexpr std::size_t kStartTimeField = 22;

// The fields after the name, in order from the state; the name before may hold anything, ") "
// and spaces included, so the line is cut at its last ')'.
std::vector<std::string_view> fields_after_name(std::string_view line) {
  std::vector<std::string_view> fields;
  auto close = line.rfind(')');
  if (close == std::string_view::npos) return fields;
  std::string_view rest = line.substr(close + 1);
  while (!rest.empty()) {
    auto start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    auto end = rest.find_first_of(" \n", start);
    fields.push_back(rest.substr(start, end - start));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  return fields;
}

template <class Number>
bool parse_number(std::string_view text, Number& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<ProcessStat> read_process_stat(ProcessId pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  auto fields = fields_after_name(line);
  // Maps a proc(5) field number to an index into the fields after the name. The state, field 3,
  // sits at index 0, so the start time, field 22, is at index 19.
  auto field = [&fields](std::size_t number) { return fields[number - kStateField]; };
  // Index 19 is the highest one read, so at least 20 fields must be present before any field is
  // looked up. A state longer than one letter is refused as well.
  if (fields.size() <= kStartTimeField - kStateField || field(kStateField).size() != 1 ||
      kEndedStates.find(field(kStateField).front()) != std::string_view::npos) {
    return std::nullopt;
  }
  ProcessStat stat;
  stat.state = field(kStateField).front();
  // The start time is parsed only to check that it is a whole unsigned number. Its text is what
  // gets kept, so identities compare it as a string.
  std::uint64_t start_time = 0;
  if (!parse_number(field(kSessionField), stat.session) ||
      !parse_number(field(kTerminalField), stat.terminal) ||
      !parse_number(field(kFlagsField), stat.flags) ||
      !parse_number(field(kStartTimeField), start_time)) {
    return std::nullopt;
  }
  stat.start_time = field(kStartTimeField);
  return stat;
}

}  // namespace vantori::processes
