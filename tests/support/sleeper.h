#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <unistd.h>

namespace vantori::testing {

// A process of the test's own that is no child of any shell: `sleep 60`.
inline pid_t start_sleeper() {
  pid_t pid = 0;
  const char* argv[] = {"sleep", "60", nullptr};
  EXPECT_EQ(::posix_spawnp(&pid, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  return pid;
}

}  // namespace vantori::testing
