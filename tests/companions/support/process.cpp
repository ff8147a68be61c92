/*
 * Runs programs as real child processes for the tests. The constructor forks; the child arranges
 * to die with the parent, redirects its outputs into pipes, applies the directory, file limit and
 * user, and execs. The parent blocks on a close-on-exec pipe until the exec has happened. Output
 * pipes are non-blocking: read_line buffers standard output in out_ a line at a time, and wait
 * drains both pipes until they close and then reaps the process. The destructor kills and reaps
 * any child that has not been waited for. TemporaryDirectory gives each test a fresh folder that
 * it removes with everything inside.
 */
#include "support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

// Declared so that merged_environment can walk the current process's environment.
extern char** environ;

namespace vantori::companions::testing {
namespace {

// A map keeps one value per name. Overrides are applied in list order, so a later entry for the
// same name wins, and a nullopt erases the name, even one that an earlier override set.
// Environment entries without '=' are dropped.
std::vector<std::string> merged_environment(const Environment& overrides) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    std::string text(*entry);
    auto equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : overrides) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
  return result;
}

// The pointers point into the strings, so texts must stay alive and unresized until execve. The
// trailing nullptr is the terminator that execve requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Reads what is there without blocking; false once the pipe is closed.
bool drain(int fd, std::string& into) {
  // Keeps reading until read returns 0, meaning the writer closed (false), or EAGAIN, meaning
  // nothing more for now (true). Any other error also returns false, and the caller then closes
  // the pipe.
  char buffer[65536];
  while (true) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      into.append(buffer, static_cast<std::size_t>(count));
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    return count < 0 && errno == EAGAIN;
  }
}

}  // namespace

Child::Child(const Launch& launch) {
  std::vector<std::string> argv_texts{launch.program};
  argv_texts.insert(argv_texts.end(), launch.args.begin(), launch.args.end());
  auto env_texts = merged_environment(launch.environment);
  auto argv = pointers(argv_texts);
  auto envp = pointers(env_texts);
  int out_pipe[2];
  int err_pipe[2];
  // Closed by the exec: once it reads as ended, the process runs the program, not this one.
  int exec_pipe[2];
  // Close-on-exec keeps the pipe ends out of the new program; only the copies dup2 puts on
  // descriptors 1 and 2 survive the exec.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(exec_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // Read before the fork, so the child can tell whether its parent died before PR_SET_PDEATHSIG
  // took effect.
  pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent death after the prctl. If the parent died in between,
    // the child has already been reparented and getppid no longer matches.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    // Standard input comes from /dev/null, so the program never waits on the test's terminal.
    int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, STDIN_FILENO);
    if (!launch.directory.empty() && ::chdir(launch.directory.c_str()) != 0) ::_exit(127);
    if (launch.open_files && ::setrlimit(RLIMIT_NOFILE, &*launch.open_files) != 0) ::_exit(127);
    // Groups and the group id are dropped before setuid, because after setuid the process no
    // longer has the privilege to change them. The user id also serves as the group id.
    if (launch.user && (::setgroups(0, nullptr) != 0 || ::setgid(*launch.user) != 0 ||
                        ::setuid(*launch.user) != 0)) {
      ::_exit(127);
    }
    ::execve(launch.program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(exec_pipe[1]);
  // A test that looks the process up right away must find the program, not a copy of the test.
  char ignored;
  // Returns 0 once the write end closes, which happens either at a successful execve or at the
  // _exit after a failed one. An EINTR is retried so that a signal does not end the wait early.
  while (::read(exec_pipe[0], &ignored, 1) < 0 && errno == EINTR) {
  }
  ::close(exec_pipe[0]);
  // The read ends are made non-blocking so that drain can stop at EAGAIN instead of blocking.
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  ::fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  ::fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

// The moved-from object gets -1 everywhere, so its destructor neither kills the process nor closes
// the pipes.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

// SIGKILL cannot be caught, and waitpid then reaps the process, so no zombie is left. After wait,
// pid_ is -1 and only still-open descriptors are closed.
Child::~Child() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

// A complete line already in out_ is returned first. Otherwise stdout is polled for the time that
// remains. When the pipe ends, the descriptor is closed and the next pass returns nullopt. A last
// line without "\n" stays in out_ for wait to hand over.
std::optional<std::string> Child::read_line(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto end = out_.find('\n');
    if (end != std::string::npos) {
      std::string line = out_.substr(0, end);
      out_.erase(0, end + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_fd_ < 0) return std::nullopt;
    pollfd entry{out_fd_, POLLIN, 0};
    // A time-out or a poll error just goes around again, and the deadline check above then decides
    // whether to give up.
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
    if (!drain(out_fd_, out_)) {
      ::close(out_fd_);
      out_fd_ = -1;
    }
  }
}

void Child::send_signal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

// Both pipes are read together, so a program that fills one pipe while the test waits on the other
// cannot block. poll waits without limit, so this returns only once every holder of the output
// pipes has closed them.
Outcome Child::wait() {
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    pollfd entries[2];
    int count = 0;
    for (int fd : {out_fd_, err_fd_}) {
      if (fd >= 0) entries[count++] = {fd, POLLIN, 0};
    }
    ::poll(entries, count, -1);
    for (int i = 0; i < count; ++i) {
      if (entries[i].revents == 0) continue;
      bool out = entries[i].fd == out_fd_;
      if (!drain(entries[i].fd, out ? out_ : err_)) {
        ::close(entries[i].fd);
        (out ? out_fd_ : err_fd_) = -1;
      }
    }
  }
  Outcome outcome;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // pid_ is reset after reaping, so the destructor will not signal a pid that may by now belong to
  // another process.
  pid_ = -1;
  // exit_code keeps its -1 when the process was ended by a signal.
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  outcome.out = std::move(out_);
  outcome.err = std::move(err_);
  return outcome;
}

// wait runs before the temporary is destroyed, so the destructor finds pid_ at -1 and only closes
// descriptors.
Outcome run_program(const Launch& launch) { return Child(launch).wait(); }

TemporaryDirectory::TemporaryDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantori-companions-XXXXXX");
  // mkdtemp replaces the XXXXXX in place, and creates the directory with mode 0700.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  // Errors are collected into an error_code, so a failure to remove the folder never throws from
  // the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string TemporaryDirectory::write(const std::string& name, const std::string& content) const {
  std::string path = path_ + "/" + name;
  // The file is written through a temporary stream; a failed open or write is not reported, and
  // the path is returned anyway.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

}  // namespace vantori::companions::testing
