#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/programs.h"

namespace vantori::companions::testing {
namespace {

constexpr uid_t kNobody = 65534;
const std::string kNoMatch = "INFO: No tasks are running which match the specified criteria.\n";

// A copy of sleep under a name no other test uses, so that ending processes by name here
// touches only this test's own.
class ProcessTools : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = "vts" + std::to_string(::getpid());
    program_ = directory_.path() + "/" + name_;
    std::filesystem::copy_file("/bin/sleep", program_);
    ::chmod(directory_.path().c_str(), 0755);
    ::chmod(program_.c_str(), 0755);
  }
  Child start_sleeper(std::optional<uid_t> user = std::nullopt) const {
    return Child({program_, {"300"}, {}, "", user});
  }
  Outcome tasklist(const std::string& name) const {
    return run_program({kTasklist, {"/FO", "LIST", "/FI", "ImageName eq " + name}});
  }
  Outcome taskkill(const std::string& name) const {
    return run_program({kTaskkill, {"/f", "/im", name}});
  }
  static bool still_running(const Child& child) {
    int status;
    return ::waitpid(child.pid(), &status, WNOHANG) == 0;
  }

  TemporaryDirectory directory_;
  std::string name_;
  std::string program_;
};

std::string record_pattern(const std::string& name, pid_t pid) {
  return "\nImage Name:   " + name + "\nPID:          " + std::to_string(pid) +
         "\nSession Name: [^\n]*\nSession#:     [0-9]+\nMem Usage:    [0-9]{1,3}(,[0-9]{3})* K\n";
}

TEST_F(ProcessTools, TasklistListsEveryProcessOfTheNameWithOrWithoutExe) {
  auto first = start_sleeper();
  auto second = start_sleeper();
  for (const auto& asked : {name_ + ".exe", name_}) {
    auto outcome = tasklist(asked);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_TRUE(std::regex_match(outcome.out, std::regex(record_pattern(name_, first.pid()) +
                                                         record_pattern(name_, second.pid()))))
        << outcome.out;
  }
}

TEST_F(ProcessTools, TasklistReadsItsOptionsWithoutRegardToCase) {
  auto sleeper = start_sleeper();
  auto outcome = run_program({kTasklist, {"/fi", "imagename EQ " + name_, "/fo", "list"}});
  EXPECT_TRUE(std::regex_match(outcome.out, std::regex(record_pattern(name_, sleeper.pid()))))
      << outcome.out;
}

TEST_F(ProcessTools, TasklistSaysSoWhenNothingMatches) {
  auto outcome = tasklist(name_ + ".exe");
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.out, kNoMatch);
}

TEST_F(ProcessTools, TaskkillEndsEveryProcessOfTheName) {
  auto first = start_sleeper();
  auto second = start_sleeper();

  auto outcome = taskkill(name_ + ".exe");

  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "SUCCESS: The process \"" + name_ + "\" with PID " +
                             std::to_string(first.pid()) + " has been terminated.\n" +
                             "SUCCESS: The process \"" + name_ + "\" with PID " +
                             std::to_string(second.pid()) + " has been terminated.\n");
  EXPECT_EQ(first.wait().signal, SIGKILL);
  EXPECT_EQ(second.wait().signal, SIGKILL);
  EXPECT_EQ(tasklist(name_).out, kNoMatch);
}

TEST_F(ProcessTools, TaskkillReportsWhenNothingMatches) {
  auto outcome = taskkill(name_ + ".exe");
  EXPECT_EQ(outcome.exit_code, 128);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "ERROR: The process \"" + name_ + ".exe\" not found.\n");
}

TEST_F(ProcessTools, TaskkillLeavesAnotherUsersProcessAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting another user's process needs root";
  auto foreign = start_sleeper(kNobody);
  // Listed, so the name matches; not ended, because it is not the caller's.
  ASSERT_TRUE(
      std::regex_match(tasklist(name_).out, std::regex(record_pattern(name_, foreign.pid()))));

  auto outcome = taskkill(name_);

  EXPECT_EQ(outcome.exit_code, 128);
  EXPECT_EQ(outcome.out, "");
  EXPECT_TRUE(still_running(foreign));
}

TEST_F(ProcessTools, AProcessThatOnlyCallsItselfByTheNameIsNeitherListedNorEnded) {
  // The shell renames itself; its executable stays the shell.
  Child impostor({"/bin/sh",
                  {"-c",
                   "printf %s \"$0\" > /proc/$$/comm && echo renamed && "
                   "while :; do sleep 1; done",
                   name_}});
  ASSERT_EQ(impostor.read_line(), "renamed");

  EXPECT_EQ(tasklist(name_).out, kNoMatch);
  EXPECT_EQ(taskkill(name_).exit_code, 128);
  EXPECT_TRUE(still_running(impostor));
}

}  // namespace
}  // namespace vantori::companions::testing
