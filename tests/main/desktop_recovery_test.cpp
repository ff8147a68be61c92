#include "main/desktop_recovery.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "framework/shell_support.h"
#include "main/desktop_recovery_texts.h"
#include "manifest/build_settings.h"
#include "support/fake_app.h"

namespace vantori {
namespace {

// Each case runs in a process of its own: the end it checks ends that process.
class EndOnRequest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

using EndOfRun = EndOnRequest;

// The client's care for the desktop, with no program directory: nothing is run, and the cases
// see what becomes of the page and the client.
DesktopRecovery without_programs() {
  return DesktopRecovery(framework::facilities::open_process_runner(), std::nullopt);
}

// What the window was asked shows on standard error, where the case can see it.
void show_calls(const testing::RecordingApp& made) {
  for (const auto& call : made.main()->calls) std::cerr << call << "\n";
}

// The page's quit hook is what a request to end runs first.
void request_end(DesktopRecovery& desktop, testing::RecordingApp& made, int signal) {
  desktop.end_on_request(*made.app, signal);
  show_calls(made);
}

TEST_F(EndOnRequest, ASecondRequestEndsAtOnceWithTheSignalsCode) {
  EXPECT_EXIT(
      {
        auto desktop = without_programs();
        auto made = testing::recording_app();
        request_end(desktop, made, SIGINT);
        desktop.end_on_request(*made.app, SIGINT);
      },
      ::testing::ExitedWithCode(128 + SIGINT), "eval checked window.onExit\\(\\)");
}

// A page that hangs, is busy, or whose hook fails or never settles does not end the client: after
// the page's patience the client tidies up itself, and ends as the request or "退出" asked.
TEST_F(EndOnRequest, APageThatDoesNotQuitIsEndedAfterItsPatience) {
  EXPECT_EXIT(
      {
        auto desktop = without_programs();
        auto made = testing::recording_app();
        request_end(desktop, made, SIGTERM);
        for (;;) ::pause();
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "eval checked window.onExit\\(\\)");
  EXPECT_EXIT(
      {
        auto desktop = without_programs();
        auto made = testing::recording_app();
        desktop.quit_client(*made.app);
        show_calls(made);
        for (;;) ::pause();
      },
      ::testing::ExitedWithCode(0), "eval checked window.onExit\\(\\)");
}

TEST_F(EndOnRequest, WithoutTheWindowItEndsAtOnce) {
  EXPECT_EXIT(
      {
        auto desktop = without_programs();
        auto made = testing::recording_app(false);
        desktop.end_on_request(*made.app, SIGHUP);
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
          auto desktop = without_programs();
          auto made = broken_page();
          desktop.end_on_request(*made.app, SIGTERM);
          for (;;) ::pause();
        },
        ::testing::ExitedWithCode(128 + SIGTERM), "");
    EXPECT_EXIT(
        {
          auto desktop = without_programs();
          auto made = broken_page();
          desktop.quit_client(*made.app);
          for (;;) ::pause();
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(EndOfRun, APageThatEndsIsLoadedAgainUnlessTheClientIsQuitting) {
  auto desktop = without_programs();
  auto made = testing::recording_app();
  desktop.on_page_ended(*made.app);
  EXPECT_EQ(made.main()->calls, std::vector<std::string>{"reload"});

  EXPECT_EXIT(
      {
        auto quitting = testing::recording_app();
        auto desktop = without_programs();
        desktop.end_on_request(*quitting.app, SIGINT);
        desktop.on_page_ended(*quitting.app);
        for (;;) ::pause();
      },
      ::testing::ExitedWithCode(128 + SIGINT), "");
  EXPECT_EXIT(
      {
        auto quitting = testing::recording_app();
        auto desktop = without_programs();
        desktop.quit_client(*quitting.app);
        desktop.on_page_ended(*quitting.app);
        for (;;) ::pause();
      },
      ::testing::ExitedWithCode(0), "");
}

// The client's own tidy-up ends its local proxy only once sysproxy has said that the desktop no
// longer points at it, and its list of children goes with it; otherwise the local proxy outlives
// the client, in its own process group, and its list stays for the next start.
TEST_F(EndOnRequest, TheLocalProxyIsEndedOnlyOnceTheDesktopNoLongerPointsAtIt) {
  // forked where the test stands, so that the ended client and the test share the scratch folder
  GTEST_FLAG_SET(death_test_style, "fast");
  for (bool put_back : {true, false}) {
    SCOPED_TRACE(put_back ? "put back" : "not put back");
    testing::ScratchDirectory bin;
    testing::StateHome state;
    bin.script("sysproxy", put_back ? "exit 0" : "exit 1");
    bin.script("radazaz", "echo $$ > '" + bin.file("pid") + "'\nexec sleep 60");
    EXPECT_EXIT(
        {
          auto made = testing::shell_app_sharing_runner(bin.path());
          DesktopRecovery desktop(made.runner, bin.path());
          desktop.recover_from_earlier_run(*made.app);
          auto started =
              testing::page_call(*made.app, "plugin:shell|spawn",
                                 {{"program", "radazaz"}, {"options", {{"sidecar", true}}}});
          if (!started.resolved) std::_Exit(1);
          testing::turn_until([&] { return std::filesystem::exists(bin.file("pid")); });
          desktop.end_on_request(*made.app, SIGTERM);
        },
        ::testing::ExitedWithCode(128 + SIGTERM), "");
    pid_t local_proxy = std::stoi(testing::read_file(bin.file("pid")));
    EXPECT_EQ(testing::turn_until([&] { return ::kill(local_proxy, 0) != 0; }, 3), put_back);
    std::string list = state.only_name_beginning("children-");
    EXPECT_EQ(list.empty(), put_back) << "the ended run's list of children";
    if (!list.empty()) {
      EXPECT_NE(testing::read_file(state.file(list)).find("\n" + std::to_string(local_proxy) + " "),
                std::string::npos);
    }
    ::kill(local_proxy, SIGKILL);
  }
}

// A local proxy that an earlier run left running is ended only once sysproxy has said that the
// desktop no longer points at it: cutting it while the desktop still does would cut the user's
// network. Until then its list stays for a later start. What sysproxy says on its standard error
// reaches the client's.
TEST(RecoverFromEarlierRun, EndsWhatARunLeftOnlyOnceTheDesktopNoLongerPointsAtIt) {
  const std::string line = "sysproxy: the desktop proxy settings have been changed since";
  struct Case {
    std::string sysproxy;
    bool ended;
  };
  const std::string record_lost = "exit " + std::to_string(settings::kSysproxyRecordLost);
  for (const Case& c : {Case{"exit 0", true}, Case{record_lost, true}, Case{"exit 1", false},
                        Case{"kill -9 $$", false}}) {
    SCOPED_TRACE(c.sysproxy);
    testing::ScratchDirectory bin;
    bin.script("sysproxy", "echo '" + line + "' >&2\n" + c.sysproxy);
    testing::StateHome state;
    std::filesystem::create_directories(state.folder());
    pid_t left = testing::start_sleeper();
    // the list of the version before, which names no copy: that of one that has ended
    std::ofstream(state.file("children")) << left << " " << testing::start_time_of(left) << "\n";
    auto [runner, app] = testing::shell_app_sharing_runner(bin.path());

    ::testing::internal::CaptureStderr();
    DesktopRecovery(runner, bin.path()).recover_from_earlier_run(*app);
    std::string said = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(testing::has_ended(left), c.ended);
    EXPECT_EQ(state.names().contains("children"), !c.ended) << "the list, kept for a later start";
    EXPECT_EQ(said.find(texts::kLeftBehindKept) != std::string::npos, !c.ended) << said;
    EXPECT_NE(said.find(line + "\n"), std::string::npos) << said;
    ::kill(left, SIGKILL);
    ::waitpid(left, nullptr, 0);
  }
}

}  // namespace
}  // namespace vantori
