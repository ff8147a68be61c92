#include "main/desktop_recovery.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>

#include "support/fake_app.h"

namespace vantori {
namespace {

// Each case runs in a process of its own: the end it checks ends that process.
class EndOnRequest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The page's quit hook is what a request to end runs first; what the window was asked shows on
// standard error, where the case can see it.
void request_end(testing::RecordingApp& made, int signal) {
  end_on_request(*made.app, signal);
  for (const auto& call : made.main()->calls) std::cerr << call << "\n";
}

TEST_F(EndOnRequest, ASecondRequestEndsAtOnceWithTheSignalsCode) {
  EXPECT_EXIT(
      {
        auto made = testing::recording_app();
        request_end(made, SIGINT);
        end_on_request(*made.app, SIGINT);
      },
      ::testing::ExitedWithCode(128 + SIGINT), "eval window.onExit\\(\\)");
}

TEST_F(EndOnRequest, APageThatDoesNotQuitIsEndedAfterItsPatience) {
  EXPECT_EXIT(
      {
        auto made = testing::recording_app();
        request_end(made, SIGTERM);
        for (;;) ::pause();
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "eval window.onExit\\(\\)");
}

TEST_F(EndOnRequest, WithoutTheWindowItEndsAtOnce) {
  EXPECT_EXIT(
      {
        auto made = testing::recording_app(false);
        end_on_request(*made.app, SIGHUP);
        for (;;) ::pause();
      },
      ::testing::ExitedWithCode(128 + SIGHUP), "");
}

}  // namespace
}  // namespace vantori
