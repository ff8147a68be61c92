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

using EndOfRun = EndOnRequest;

// What the window was asked shows on standard error, where the case can see it.
void show_calls(const testing::RecordingApp& made) {
  for (const auto& call : made.main()->calls) std::cerr << call << "\n";
}

// The page's quit hook is what a request to end runs first.
void request_end(testing::RecordingApp& made, int signal) {
  end_on_request(*made.app, signal);
  show_calls(made);
}

TEST_F(EndOnRequest, ASecondRequestEndsAtOnceWithTheSignalsCode) {
  EXPECT_EXIT(
      {
        auto made = testing::recording_app();
        request_end(made, SIGINT);
        end_on_request(*made.app, SIGINT);
      },
      ::testing::ExitedWithCode(128 + SIGINT), "eval checked window.onExit\\(\\)");
}

TEST_F(EndOnRequest, APageThatDoesNotQuitIsEndedAfterItsPatience) {
  EXPECT_EXIT(
      {
        auto made = testing::recording_app();
        request_end(made, SIGTERM);
        for (;;) ::pause();
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "eval checked window.onExit\\(\\)");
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

// A page whose process has gone (or that never defined its hook) cannot quit: the client ends
// at once instead of waiting out its patience, and "退出" ends it as a quit does.
TEST_F(EndOnRequest, AHookThatCannotRunEndsAtOnce) {
  struct Case {
    const char* name;
    bool eval_fails;
    bool script_fails;
  };
  for (const Case& c : {Case{"the script fails", false, true}, Case{"no page", true, false}}) {
    SCOPED_TRACE(c.name);
    auto broken_page = [&c] {
      auto made = testing::recording_app();
      made.main()->eval_fails = c.eval_fails;
      made.main()->script_fails = c.script_fails;
      return made;
    };
    EXPECT_EXIT(
        {
          auto made = broken_page();
          end_on_request(*made.app, SIGTERM);
          for (;;) ::pause();
        },
        ::testing::ExitedWithCode(128 + SIGTERM), "");
    EXPECT_EXIT(
        {
          auto made = broken_page();
          quit_client(*made.app);
          for (;;) ::pause();
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(EndOfRun, APageThatEndsIsLoadedAgainUnlessTheClientIsQuitting) {
  auto made = testing::recording_app();
  on_page_ended(*made.app);
  EXPECT_EQ(made.main()->calls, std::vector<std::string>{"reload"});

  EXPECT_EXIT(
      {
        auto quitting = testing::recording_app();
        end_on_request(*quitting.app, SIGINT);
        on_page_ended(*quitting.app);
        for (;;) ::pause();
      },
      ::testing::ExitedWithCode(128 + SIGINT), "");
  EXPECT_EXIT(
      {
        auto quitting = testing::recording_app();
        quit_client(*quitting.app);
        on_page_ended(*quitting.app);
        for (;;) ::pause();
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vantori
