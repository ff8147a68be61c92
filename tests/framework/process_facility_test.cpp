#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "facility_call.h"
#include "framework/facilities/process.h"
#include "support/fake_app.h"
#include "support/read_file.h"

namespace vantori {
namespace {

using framework::Json;
using framework::facilities::Process;
using testing::read_file;

// Set for a run that the restart test starts through the facility: that run writes what it
// finds (process id, arguments, working directory, whether the marked descriptor is open) to
// the file the variable names and ends before any test runs.
constexpr const char* kProbeFile = "VANTORI_RESTART_PROBE";
constexpr const char* kProbeDescriptor = "VANTORI_RESTART_PROBE_FD";

[[maybe_unused]] const bool kRestartProbe = [] {
  const char* file = std::getenv(kProbeFile);
  if (file == nullptr) return false;
  const char* marked = std::getenv(kProbeDescriptor);
  bool marked_open = marked != nullptr && ::fcntl(std::atoi(marked), F_GETFD) != -1;
  char cwd[4096] = {};
  if (::getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
  Json found = {{"pid", ::getpid()},
                {"cmdline", read_file("/proc/self/cmdline")},
                {"cwd", cwd},
                {"marked_open", marked_open}};
  std::ofstream(file) << found.dump();
  std::_Exit(0);
}();

// Runs `body` in a child process and gives its wait status.
template <class Body>
int in_child(Body body) {
  std::fflush(nullptr);  // or the child's exit writes this run's pending output once more
  pid_t child = ::fork();
  if (child == 0) {
    body();
    std::_Exit(100);  // the body was meant not to return
  }
  int status = -1;
  ::waitpid(child, &status, 0);
  return status;
}

class ProcessTest : public ::testing::Test {
 protected:
  std::unique_ptr<framework::App> app_ = testing::fake_app({});
  Process process_;
};

TEST_F(ProcessTest, ExitEndsTheProcessWithTheCode) {
  struct Case {
    Json code;
    int status;  // what the parent sees: the low 8 bits
  };
  for (const Case& c : {Case{0, 0}, Case{3, 3}, Case{255, 255}, Case{256, 0}, Case{-1, 255}}) {
    int status = in_child([&] {
      testing::start_call(process_, *app_, "exit", {{"code", c.code}});
    });
    ASSERT_TRUE(WIFEXITED(status)) << c.code;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.code;
  }
}

TEST_F(ProcessTest, ABadExitCodeIsRejectedAndTheProcessGoesOn) {
  struct Case {
    Json args;
    std::string text;
  };
  const std::string prefix = "invalid argument `code` for command `plugin:process|exit`: ";
  const std::vector<Case> cases = {
      {Json::object(), prefix + "the key is missing"},
      {{{"code", "1"}}, prefix + "expected a 32-bit integer, found a string"},
      {{{"code", 1.5}}, prefix + "expected a 32-bit integer, found the fraction 1.5"},
      {{{"code", nullptr}}, prefix + "expected a 32-bit integer, found null"},
      {{{"code", 4294967296}}, prefix + "4294967296 is out of range for a 32-bit integer"},
      {{{"code", -2147483649LL}}, prefix + "-2147483649 is out of range for a 32-bit integer"},
  };
  for (const Case& c : cases) {
    auto answer = testing::call_facility(process_, *app_, "exit", c.args);
    EXPECT_TRUE(answer.answered && !answer.resolved) << c.args;
    EXPECT_EQ(answer.text, c.text) << c.args;
  }
}

TEST_F(ProcessTest, RestartRunsTheExecutableAgainInPlaceWithTheSameArguments) {
  std::string probe = ::testing::TempDir() + "restart-probe-" + std::to_string(::getpid());
  std::filesystem::remove(probe);
  int status = -1;
  std::fflush(nullptr);
  pid_t runner = ::fork();
  if (runner == 0) {
    // An open descriptor that the new run must not inherit.
    int marked = ::open("/dev/null", O_RDONLY);
    ::setenv(kProbeFile, probe.c_str(), 1);
    ::setenv(kProbeDescriptor, std::to_string(marked).c_str(), 1);
    auto answer = testing::call_facility(process_, *app_, "restart");
    std::_Exit(answer.answered ? 101 : 102);  // only when the restart failed
  }
  ASSERT_EQ(::waitpid(runner, &status, 0), runner);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  Json found = Json::parse(read_file(probe));
  std::filesystem::remove(probe);
  EXPECT_EQ(found.at("pid"), runner) << "the new run takes this process's place";
  EXPECT_EQ(found.at("cmdline"), read_file("/proc/self/cmdline"));
  EXPECT_EQ(found.at("cwd"), std::filesystem::current_path().string());
  EXPECT_EQ(found.at("marked_open"), false);
}

TEST_F(ProcessTest, AFailedReplacementReportsItsCause) {
  // In a child: a failed attempt still marks this process's descriptors close-on-exec.
  int status = in_child([] {
    std::string cause = framework::facilities::replace_process("/nonexistent/vantori", {"vantori"});
    std::_Exit(cause == "/nonexistent/vantori: No such file or directory" ? 0 : 1);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ProcessTest, UnknownOperationsAreRejected) {
  auto answer = testing::call_facility(process_, *app_, "kill");
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.text, "the facility process has no operation \"kill\"");
}

}  // namespace
}  // namespace vantori
