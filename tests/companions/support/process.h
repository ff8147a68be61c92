#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Running the companion programs as real processes from the tests.
namespace vantori::companions::testing {

// Variables set (or, with no value, removed) on top of the test's own environment.
using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct Outcome {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

struct Launch {
  Launch(std::string program, std::vector<std::string> args = {}, Environment environment = {},
         std::string directory = {}, std::optional<uid_t> user = std::nullopt)
      : program(std::move(program)),
        args(std::move(args)),
        environment(std::move(environment)),
        directory(std::move(directory)),
        user(user) {}

  std::string program;
  std::vector<std::string> args;
  Environment environment;
  std::string directory;             // empty: the test's own
  std::optional<uid_t> user;         // run as this user (and its own group id); needs root
  std::optional<rlimit> open_files;  // the limit of open files to start with
};

// A started program. It is killed and reaped when the object goes, so a failed assertion never
// leaves it running, and it dies with the test process too.
class Child {
 public:
  // Returns once the process runs the program (or has failed to start it, and exits with 127).
  explicit Child(const Launch& launch);
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // The next line of standard output, without its line end; nothing when the program closes it
  // or `limit` passes first.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(10));
  void send_signal(int signal);
  // Waits for the end and collects the rest of both outputs.
  Outcome wait();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
};

Outcome run_program(const Launch& launch);

// A fresh directory that is removed with everything in it when the object goes.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  const std::string& path() const { return path_; }
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

}  // namespace vantori::companions::testing
