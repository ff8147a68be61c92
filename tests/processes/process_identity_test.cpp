#include "processes/process_identity.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/sleeper.h"

namespace vantori {
namespace {

using processes::identify_process;
using processes::ProcessIdentity;
using processes::still_runs;
using testing::start_sleeper;

// A process is named by its id, when it started and the boot: the same process still runs; one
// that has ended, waits to be reaped, or is taken for another start or boot does not.
TEST(ProcessIdentity, NamesOneProcessWithinOneBoot) {
  pid_t sleeper = start_sleeper();
  auto identity = identify_process(sleeper);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->pid, sleeper);
  EXPECT_EQ(identity->boot, processes::boot_id());
  EXPECT_FALSE(identity->start.empty());
  EXPECT_TRUE(still_runs(*identity));

  struct Case {
    const char* name;
    ProcessIdentity changed;
  };
  for (const Case& c : {Case{"another start", {sleeper, identity->start + "1", identity->boot}},
                        Case{"another boot", {sleeper, identity->start, identity->boot + "x"}}}) {
    EXPECT_FALSE(still_runs(c.changed)) << c.name;
  }

  ::kill(sleeper, SIGKILL);
  siginfo_t ended{};
  ::waitid(P_PID, sleeper, &ended, WEXITED | WNOWAIT);
  EXPECT_FALSE(processes::start_time_of(sleeper)) << "a process that waits to be reaped";
  EXPECT_FALSE(still_runs(*identity));
  ::waitpid(sleeper, nullptr, 0);
  EXPECT_FALSE(identify_process(sleeper)) << "a process that is gone";
}

}  // namespace
}  // namespace vantori
