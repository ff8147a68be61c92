/*
 * Checks the free-port search and the executable-path lookup that the page's commands use.
 * BusyPort keeps a loopback listener open, which gives the port tests a port that is known to be
 * taken. The range cases around that port show that the upper bound is exclusive and that 0 means
 * no answer. The path lookup is checked directly. It is also checked through dispatch_command in a
 * forked child that has lost /proc, where the call must be rejected with the system's cause.
 */
#include "main/commands.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fake_app.h"

namespace vantori {
namespace {

using framework::Json;

// Holds a listener on a loopback port chosen by the system.
class BusyPort {
 public:
  // Binding to port 0 lets the system choose a free loopback port. getsockname reads back the port
  // it chose, and the listener keeps that port taken until the object is destroyed.
  BusyPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 1);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  // Closing the listener frees the port again at the end of the case.
  ~BusyPort() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_;
};

// These cases show that the upper bound is exclusive. (p, p) and (p + 1, p) hold no port, and (p,
// p + 1) holds only the busy one, so each of them answers 0.
TEST(GetAAvailablePort, AnswersTheLowestFreePortOfTheRange) {
  BusyPort busy;
  const std::uint16_t p = busy.port();
  EXPECT_EQ(get_a_available_port(p, p), 0) << "empty range";
  EXPECT_EQ(get_a_available_port(p + 1, p), 0) << "reversed range";
  // A range that starts at port 0 is expected to answer 0, the same value as a range that has no
  // free port.
  EXPECT_EQ(get_a_available_port(0, 10), 0) << "port 0 always binds";
  EXPECT_EQ(get_a_available_port(p, p + 1), 0) << "only a busy port";
  // Port p is held, so the lowest free port of the range must lie strictly between p and p + 50.
  std::uint16_t next = get_a_available_port(p, p + 50);
  EXPECT_GT(next, p);
  EXPECT_LT(next, p + 50);
}

TEST(GetExePath, NamesTheRunningExecutable) {
  auto path = get_exe_path();
  ASSERT_TRUE(path.ok()) << path.error();
  // The path is absolute and ends in the name of this test binary.
  EXPECT_EQ(path->front(), '/');
  EXPECT_TRUE(path->ends_with("/main_tests")) << *path;
}

// In a mount namespace of its own, with an empty /proc, the system gives no executable path.
TEST(GetExePath, AFailedLookupRejectsTheCallWithTheCause) {
  // The namespace and mount changes are made only in the forked child, so the test process keeps
  // its own /proc.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Making / recursively private stops the tmpfs mount from spreading outside the new namespace.
    // The empty tmpfs over /proc hides the entry that names the executable.
    bool hidden = ::unshare(CLONE_NEWNS) == 0 &&
                  ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                  ::mount("none", "/proc", "tmpfs", 0, nullptr) == 0;
    // Exit code 77 tells the parent that the namespace could not be set up, so the case is skipped
    // instead of failed.
    if (!hidden) ::_exit(77);
    auto [reply, record] = testing::recorded_reply();
    framework::CommandCall call{"get_exe_path", Json::object(), reply};
    dispatch_command(call);
    auto answer = record->now();
    // The call must be answered and rejected. Its text is the fixed prefix followed by the
    // system's description of ENOENT.
    bool rejected = answer.answered && !answer.resolved &&
                    answer.text == "the executable's path is unknown: No such file or directory";
    ::_exit(rejected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // An exit status of 77 is read as "no mount namespace here". Any other status must be a clean 0
  // from the child's own check.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace vantori
