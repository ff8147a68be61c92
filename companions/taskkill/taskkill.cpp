// taskkill: forcibly ends every process of the calling user with one executable name, with the
// Windows tool's messages.
//
//   taskkill /f /im NAME
//
// Option names are read without regard to case. NAME matches with or without ".exe". Only the
// calling user's processes, by executable, are candidates (see common/process_table.h), so
// another user's process is never touched, whatever the caller's privileges.
// Exit codes: 0 every match ended, 1 a match could not be ended or /proc cannot be read,
// 2 bad command line, 128 no process of that name.

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_line.h"
#include "common/options.h"
#include "common/process_table.h"
#include "result/result.h"
#include "taskkill/taskkill_texts.h"

namespace vantori::taskkill {
namespace {

constexpr int kExitNotFound = 128;
// How long to wait for the ended processes to be gone, so that a caller can reuse what they
// held (a listening port) as soon as this program returns.
constexpr std::chrono::milliseconds kExitWait{5000};

enum class OptionId { force, image_name };

constexpr companions::KnownOption<OptionId> kOptions[] = {
    {"/f", OptionId::force, companions::OptionValue::none},
    {"/im", OptionId::image_name, companions::OptionValue::non_empty},
};

struct Options {
  std::string image_name;
};

// Why the argument that reading the options stopped at cannot be read.
std::string refusal(const companions::OptionStop& stop) {
  if (stop.option.empty()) return "unknown option '" + std::string(stop.argument) + "'";
  if (stop.repeated) return "option " + std::string(stop.option) + " is given twice";
  return "option " + std::string(stop.option) + " needs a name";
}

Result<Options> parse_command_line(const std::vector<std::string_view>& args) {
  auto read = companions::read_options(kOptions, companions::NameCase::ignored, args);
  if (read.stop) return failure(refusal(*read.stop));
  auto image_name = read.value(OptionId::image_name);
  if (!image_name) return failure("option /im is required");
  if (!read.has(OptionId::force)) return failure("only forced termination (/f) is supported");
  return Options{std::string(*image_name)};
}

// Called through syscall(): glibc 2.36's <sys/pidfd.h> lacks C++ linkage for its wrappers.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int send_signal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

bool is_candidate(const companions::ProcessInfo& process, const Options& options) {
  return process.pid != ::getpid() && companions::is_named(process, options.image_name);
}

void wait_for_exit(std::vector<int>& pidfds) {
  auto deadline = std::chrono::steady_clock::now() + kExitWait;
  std::vector<pollfd> waiting;
  for (int fd : pidfds) waiting.push_back({fd, POLLIN, 0});
  while (!waiting.empty()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    int ready = ::poll(waiting.data(), waiting.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return;
    std::erase_if(waiting, [](const pollfd& entry) { return entry.revents != 0; });
  }
}

int run(const Options& options) {
  auto processes = companions::list_processes();
  if (!processes) return companions::report_failure(texts::kProgram, processes.error());
  std::string output;
  std::string errors;
  std::vector<int> ended;
  for (const auto& listed : *processes) {
    if (!is_candidate(listed, options)) continue;
    // The pidfd pins the process: a PID reused after this point cannot be signalled through it.
    int pidfd = open_pidfd(listed.pid);
    if (pidfd < 0) continue;  // already gone
    auto process = companions::read_process(listed.pid);
    if (!process || !is_candidate(*process, options)) {
      ::close(pidfd);
      continue;
    }
    if (send_signal(pidfd, SIGKILL) != 0) {
      int error = errno;
      ::close(pidfd);
      if (error != ESRCH) errors += texts::not_terminated(process->pid, error);
      continue;
    }
    output += texts::success(process->image_name, process->pid);
    ended.push_back(pidfd);
  }
  wait_for_exit(ended);
  for (int fd : ended) ::close(fd);

  std::fwrite(output.data(), 1, output.size(), stdout);
  std::fflush(stdout);
  if (!errors.empty()) {
    std::fwrite(errors.data(), 1, errors.size(), stderr);
    return companions::kExitFailure;
  }
  if (ended.empty()) {
    auto line = texts::not_found(options.image_name);
    std::fwrite(line.data(), 1, line.size(), stderr);
    return kExitNotFound;
  }
  return companions::kExitOk;
}

}  // namespace
}  // namespace vantori::taskkill

int main(int argc, char** argv) {
  using namespace vantori::taskkill;
  return vantori::companions::run_program(argc, argv, texts::kProgram, texts::kUsage,
                                          &parse_command_line, &run);
}
