/*
 * Reads the Linux process table from /proc into ProcessInfo records. list_processes collects the
 * numeric entries, sorts the pids and passes each one to read_process. read_process combines
 * processes::read_process_stat with the status, exe and statm files, keeping only user processes
 * whose real uid is the caller's and whose executable path can be read. A process that vanishes or
 * cannot be read is dropped, not treated as a failure of the list.
 */
#include "common/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <tuple>
#include <utility>

#include "processes/process_stat.h"

namespace vantori::companions {
namespace {

// read_process drops any process whose stat flags carry this bit.
constexpr unsigned long kKernelThreadFlag = 0x00200000;  // PF_KTHREAD
constexpr std::string_view kDeletedSuffix = " (deleted)";
constexpr std::string_view kWindowsSuffix = ".exe";

// Returns the whole file, or nothing when it cannot be opened or a read fails; an empty file gives
// an empty string.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// The path of the executable that /proc/PID/exe (or /proc/self/exe) names.
std::optional<std::string> executable_path(const std::string& dir) {
  // A link target that fills all 4096 bytes may be cut short, so it is refused like an unreadable
  // link.
  std::string target(4096, '\0');
  ssize_t length = ::readlink((dir + "/exe").c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(length));
  // A program replaced on disk while it runs still is that program.
  if (target.ends_with(kDeletedSuffix)) target.resize(target.size() - kDeletedSuffix.size());
  return target;
}

// The folder and the file name of a path: "/usr/bin/sleep" is "/usr/bin" and "sleep". A path
// without a '/' has no folder.
std::pair<std::string, std::string> folder_and_name(const std::string& path) {
  // "/sleep" gives an empty folder and "sleep".
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

template <class Number>
bool parse_number(std::string_view text, Number& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// Runs of spaces, tabs and newlines separate fields and produce no empty ones: "  1 2\n" gives "1"
// and "2".
std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n') ++i;
    if (i > start) fields.push_back(text.substr(start, i - start));
  }
  return fields;
}

// Splits the device number into major (bits 8 to 19) and minor (bits 0 to 7 and 20 to 31). For
// example, 0x8800 gives major 136 and minor 0, so "pts/0". Zero and any other major give an empty
// name.
std::string terminal_name(unsigned long tty_nr) {
  unsigned major = (tty_nr >> 8) & 0xfff;
  unsigned minor = (tty_nr & 0xff) | ((tty_nr >> 12) & 0xfff00);
  if (tty_nr == 0) return {};
  if (major >= 136 && major <= 143) return "pts/" + std::to_string((major - 136) * 256 + minor);
  if (major == 4 && minor < 64) return "tty" + std::to_string(minor);
  if (major == 4) return "ttyS" + std::to_string(minor - 64);
  return {};
}

std::optional<uid_t> real_uid(const std::string& dir) {
  auto status = read_file(dir + "/status");
  if (!status) return std::nullopt;
  std::istringstream lines(*status);
  std::string line;
  while (std::getline(lines, line)) {
    // The first number after "Uid:" is the real uid; the effective, saved and filesystem uids
    // follow it.
    if (!line.starts_with("Uid:")) continue;
    auto fields = split_fields(std::string_view(line).substr(4));
    uid_t uid = 0;
    if (fields.empty() || !parse_number(fields[0], uid)) return std::nullopt;
    return uid;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ProcessInfo> read_process(pid_t pid) {
  auto stat = processes::read_process_stat(pid);
  if (!stat || (stat->flags & kKernelThreadFlag)) return std::nullopt;
  std::string dir = "/proc/" + std::to_string(pid);
  auto uid = real_uid(dir);
  // Only processes with the caller's real uid are kept.
  if (!uid || *uid != ::getuid()) return std::nullopt;
  auto path = executable_path(dir);
  if (!path) return std::nullopt;

  ProcessInfo info;
  info.pid = pid;
  std::tie(info.executable_directory, info.image_name) = folder_and_name(*path);
  info.session_id = static_cast<pid_t>(stat->session);
  info.terminal = terminal_name(stat->terminal);
  // The second statm field is resident pages. For example, 300 pages of 4096 bytes give 1200 KiB.
  // Without statm, resident_kib keeps its default.
  if (auto statm = read_file(dir + "/statm")) {
    auto pages = split_fields(*statm);
    std::uint64_t resident = 0;
    if (pages.size() >= 2 && parse_number(pages[1], resident)) {
      info.resident_kib = resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) / 1024;
    }
  }
  return info;
}

Result<std::vector<ProcessInfo>> list_processes() {
  std::vector<pid_t> pids;
  DIR* proc = ::opendir("/proc");
  if (!proc) return failure("cannot read the process table in /proc");
  while (dirent* entry = ::readdir(proc)) {
    pid_t pid = 0;
    // Entries that are not positive numbers, such as "self", are skipped.
    if (parse_number(std::string_view(entry->d_name), pid) && pid > 0) pids.push_back(pid);
  }
  ::closedir(proc);
  // Sorting makes the list follow pid order rather than directory order.
  std::sort(pids.begin(), pids.end());
  std::vector<ProcessInfo> processes;
  for (pid_t pid : pids) {
    if (auto info = read_process(pid)) processes.push_back(std::move(*info));
  }
  return processes;
}

// Empty when the link cannot be read.
std::string own_executable_directory() {
  auto path = executable_path("/proc/self");
  if (!path) return {};
  return folder_and_name(*path).first;
}

// Strips one trailing ".exe" from each name, then compares them exactly and with case kept:
// "sleep.exe" matches "sleep". A name that is empty after stripping matches nothing.
bool image_name_matches(std::string_view image_name, std::string_view wanted) {
  auto strip = [](std::string_view name) {
    return name.ends_with(kWindowsSuffix) ? name.substr(0, name.size() - kWindowsSuffix.size())
                                          : name;
  };
  auto a = strip(image_name);
  return !a.empty() && a == strip(wanted);
}

}  // namespace vantori::companions
