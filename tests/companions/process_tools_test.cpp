/*
 * Tests the tasklist and taskkill companion programs against real processes that run copies of
 * sleep. The ProcessTools fixture gives each test a name built from the test's PID and a sleep
 * copy of that name in a temporary directory, so the listings and kills touch only its own
 * children. kNamings lists ways a process can come to carry a name, and the tests check that only
 * a process started from an executable file of that name is listed or ended. record_pattern
 * matches tasklist's LIST records exactly, and listed_processes parses them by PID.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/programs.h"

namespace vantori::companions::testing {
namespace {

// The uid that the other user's processes run as; it is only used when the test runs as root.
constexpr uid_t kNobody = 65534;
// tasklist's whole output when no process matches; it is also checked after taskkill has ended
// every match.
const std::string kNoMatch = "INFO: No tasks are running which match the specified criteria.\n";
// The name the page looks for. Only listed here, never ended: other radazaz processes of the
// user are not this test's.
const std::string kPageName = "radazaz";

// A copy of sleep named `name` in `folder`, which any user may run.
std::string copy_of_sleep(const std::string& folder, const std::string& name) {
  // copy_file throws if the file already exists, so each name can be used only once per folder.
  // The folder and the copy are then made 0755, so a process started under another user can reach
  // and run it.
  std::string program = folder + "/" + name;
  std::filesystem::copy_file("/bin/sleep", program);
  ::chmod(folder.c_str(), 0755);
  ::chmod(program.c_str(), 0755);
  return program;
}

// The ways a process comes to be called NAME; only an executable file of that name makes it
// one that tasklist and taskkill take for NAME.
Child start_executable(const std::string& folder, const std::string& name) {
  // The process sleeps for 300 seconds, so it outlives every check made on it.
  return Child({copy_of_sleep(folder, name), {"300"}});
}
Child start_executable_then_delete_it(const std::string& folder, const std::string& name) {
  auto program = copy_of_sleep(folder, name);
  Child child({program, {"300"}});
  // The running process keeps its executable after the file is removed, and it is still expected
  // to be found under the name.
  std::filesystem::remove(program);
  return child;
}
Child start_rename_self(std::vector<std::string> args) {
  Child child({kRenameSelf, std::move(args)});
  // rename_self prints "renamed" once it has taken the name, so reading that line first keeps the
  // lookup from running before the rename.
  if (child.read_line() != "renamed") ADD_FAILURE() << "rename_self did not rename itself";
  return child;
}
Child start_renamed(const std::string&, const std::string& name) {
  return start_rename_self({name});
}
// Without privileges, nobody but the process itself can then read its executable.
Child start_renamed_and_hidden(const std::string&, const std::string& name) {
  return start_rename_self({name, "hidden"});
}
Child start_through_link(const std::string& folder, const std::string& name) {
  std::string link = folder + "/" + name;
  // The link carries the name, but the process's executable resolves to /bin/sleep, so it is not
  // expected to match.
  std::filesystem::create_symlink("/bin/sleep", link);
  return Child({link, {"300"}});
}

// how labels failures, start begins a process in a folder under a name, and named_by_executable
// says whether the tools should find it.
struct Naming {
  std::string how;
  Child (*start)(const std::string& folder, const std::string& name);
  bool named_by_executable;
};

const Naming kNamings[] = {
    {"an executable file of the name", &start_executable, true},
    {"an executable file of the name, deleted while it runs", &start_executable_then_delete_it,
     true},
    {"a program that gives itself the name with prctl(PR_SET_NAME)", &start_renamed, false},
    {"a program that gives itself the name and hides its executable", &start_renamed_and_hidden,
     false},
    {"a program run through a symbolic link of the name", &start_through_link, false},
};

class ProcessTools : public ::testing::Test {
 protected:
  // A name no other test uses, so that ending processes by name here touches only this test's.
  void SetUp() override {
    name_ = "vts" + std::to_string(::getpid());
    program_ = copy_of_sleep(directory_.path(), name_);
  }
  // With user set, the sleeper runs as that user, which needs root.
  Child start_sleeper(std::optional<uid_t> user = std::nullopt) const {
    return Child({program_, {"300"}, {}, "", user});
  }
  static Outcome tasklist(const std::string& name) {
    // Asks for LIST format filtered by image name, the form that record_pattern and
    // listed_processes expect.
    return run_program({kTasklist, {"/FO", "LIST", "/FI", "ImageName eq " + name}});
  }
  static Outcome taskkill(const std::string& name) {
    return run_program({kTaskkill, {"/f", "/im", name}});
  }
  // With WNOHANG, waitpid returns 0 at once for a child that is still running. A child that has
  // ended is reaped and yields its PID instead, so the result is false.
  static bool still_running(const Child& child) {
    int status;
    return ::waitpid(child.pid(), &status, WNOHANG) == 0;
  }

  TemporaryDirectory directory_;
  std::string name_;
  std::string program_;
};

// Matches one LIST record exactly. The image name is given without .exe, and the memory field
// allows comma-grouped thousands such as "12,345 K".
std::string record_pattern(const std::string& name, pid_t pid) {
  return "\nImage Name:   " + name + "\nPID:          " + std::to_string(pid) +
         "\nSession Name: [^\n]*\nSession#:     [0-9]+\nMem Usage:    [0-9]{1,3}(,[0-9]{3})* K\n";
}

// The image name of each listed process by its PID.
std::map<pid_t, std::string> listed_processes(const std::string& output) {
  // Image Name comes before PID in each record, so each PID is paired with the last name seen.
  // Both prefixes are 14 characters long, which is why both lines use substr(14).
  std::map<pid_t, std::string> listed;
  std::istringstream lines(output);
  std::string line;
  std::string image_name;
  while (std::getline(lines, line)) {
    if (line.starts_with("Image Name:   ")) image_name = line.substr(14);
    if (line.starts_with("PID:          ")) listed[std::stoi(line.substr(14))] = image_name;
  }
  return listed;
}

std::string executable_of(pid_t pid) {
  // /proc/<pid>/exe links to the file the process is running.
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe").string();
}

TEST_F(ProcessTools, TasklistListsEveryProcessOfTheNameWithOrWithoutExe) {
  auto first = start_sleeper();
  auto second = start_sleeper();
  // Asking with or without .exe must give the same output: the two records, first then second.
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
  // The exit code is 0 even when nothing matches.
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.out, kNoMatch);
}

// Looked up by the very name the page asks for; only this test's own process is looked at.
TEST_F(ProcessTools, TasklistNamesAProcessOnlyByItsExecutable) {
  // Each naming gets a fresh folder. Only this child's PID is checked, because other processes of
  // that name may also be listed.
  for (const auto& [how, start, named_by_executable] : kNamings) {
    TemporaryDirectory folder;
    auto child = start(folder.path(), kPageName);

    auto outcome = tasklist(kPageName + ".exe");

    EXPECT_EQ(outcome.exit_code, 0) << how;
    auto listed = listed_processes(outcome.out);
    EXPECT_EQ(listed.contains(child.pid()), named_by_executable) << how << "\n" << outcome.out;
    if (named_by_executable) {
      // The listed image name has no .exe.
      EXPECT_EQ(listed[child.pid()], kPageName) << how;
    }
  }
}

TEST_F(ProcessTools, TaskkillEndsEveryProcessOfTheName) {
  auto first = start_sleeper();
  auto second = start_sleeper();

  // One call ends both processes, printing one SUCCESS line per PID in start order. /f ends them
  // with SIGKILL.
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
  // When nothing matches, the exit code is 128 and the error goes to stderr.
  EXPECT_EQ(outcome.exit_code, 128);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "ERROR: The process \"" + name_ + ".exe\" not found.\n");
}

TEST_F(ProcessTools, TaskkillEndsAProcessOnlyByItsExecutable) {
  for (const auto& [how, start, named_by_executable] : kNamings) {
    TemporaryDirectory folder;
    auto child = start(folder.path(), name_);

    auto outcome = taskkill(name_ + ".exe");

    // Only a process named by its executable is ended; every other way leaves it running and gets
    // the no-match exit code.
    if (named_by_executable) {
      EXPECT_EQ(outcome.exit_code, 0) << how << "\n" << outcome.err;
      EXPECT_EQ(outcome.out, "SUCCESS: The process \"" + name_ + "\" with PID " +
                                 std::to_string(child.pid()) + " has been terminated.\n")
          << how;
      EXPECT_EQ(child.wait().signal, SIGKILL) << how;
    } else {
      EXPECT_EQ(outcome.exit_code, 128) << how << "\n" << outcome.out;
      EXPECT_TRUE(still_running(child)) << how;
    }
  }
}

TEST_F(ProcessTools, AnotherUsersProcessIsNeitherListedNorEnded) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting another user's process needs root";
  TemporaryDirectory folder;
  auto radazaz = copy_of_sleep(folder.path(), kPageName);
  // listed_foreigner is looked up by tasklist under the page's name, and ended_foreigner is
  // targeted by taskkill under name_. Both run as kNobody.
  Child listed_foreigner({radazaz, {"300"}, {}, "", kNobody});
  auto ended_foreigner = start_sleeper(kNobody);
  // Each runs the executable of the name, so only its user keeps it out.
  ASSERT_EQ(executable_of(listed_foreigner.pid()), radazaz);
  ASSERT_EQ(executable_of(ended_foreigner.pid()), program_);

  auto listing = tasklist(kPageName + ".exe");
  auto ending = taskkill(name_);

  EXPECT_EQ(listing.exit_code, 0);
  EXPECT_FALSE(listed_processes(listing.out).contains(listed_foreigner.pid())) << listing.out;
  // 128, because the only process of that name belongs to another user.
  EXPECT_EQ(ending.exit_code, 128);
  EXPECT_EQ(ending.out, "");
  EXPECT_TRUE(still_running(ended_foreigner));
}

// The test build's tools see only programs run from their own folder: a test run never lists or
// ends the user's own client's programs, nor another run's.
TEST_F(ProcessTools, TheTestBuildsToolsSeeOnlyProgramsOfTheirOwnFolder) {
  // The tools under test are copied into a fresh folder, which becomes their own folder.
  TemporaryDirectory build;
  for (const auto& [tool, name] :
       {std::pair{kTasklistUnderTest, "tasklist"}, std::pair{kTaskkillUnderTest, "taskkill"}}) {
    std::filesystem::copy_file(tool, build.path() + "/" + name);
  }
  auto own = start_executable(build.path(), name_);
  auto other = start_sleeper();  // the same name, from another folder

  auto listed = listed_processes(
      run_program({build.path() + "/tasklist", {"/FO", "LIST", "/FI", "ImageName eq " + name_}})
          .out);
  EXPECT_EQ(listed.size(), 1u) << "processes listed";
  EXPECT_TRUE(listed.contains(own.pid())) << "the one of the tool's own folder";

  // taskkill run from the same folder must end own with SIGKILL and leave other running.
  auto ended = run_program({build.path() + "/taskkill", {"/f", "/im", name_}});
  EXPECT_EQ(ended.exit_code, 0) << ended.err;
  EXPECT_EQ(own.wait().signal, SIGKILL);
  EXPECT_TRUE(still_running(other)) << "the one of another folder";
}

}  // namespace
}  // namespace vantori::companions::testing
