/*
 * Checks the startup path. configure_builder registers the facilities in a fixed order and adds
 * the command handler last, after which the builder refuses any further facility.
 * build_context_on_thread runs the context builder on a named thread with an 8 MiB stack. When
 * that builder hits a fatal fault, it reports the fault and exits with kFatalFaultExitCode. The
 * RunEvents fixture brings a fake app to ready through handle_run_event. A close request for
 * "main" hides the window and prevents the close, and other events leave it alone. An unknown
 * label or a failed hide raises FatalFault.
 */
#include "main/startup.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include "framework/facilities/facilities.h"
#include "framework/fatal_fault.h"
#include "main/startup_texts.h"
#include "support/fake_app.h"
#include "support/peers.h"

namespace vantori {
namespace {

using framework::RunEvent;

TEST(Startup, AddsTheFacilitiesInOrderAndTheCommandHandlerLast) {
  framework::Builder builder;
  std::shared_ptr<framework::facilities::ProcessRunner> children =
      framework::facilities::open_process_runner();
  DesktopRecovery desktop(children, "/nowhere");
  // Both the program directory and the desktop recovery take a path that does not exist.
  // Configuring only records facilities, so that path is never read here.
  configure_builder(builder, "/nowhere", children, desktop);
  EXPECT_EQ(testing::Peer<framework::Builder>::facility_names(builder),
            (std::vector<std::string>{"shell", "http", "notification", "os", "process", "store",
                                      "single-instance"}));
  EXPECT_TRUE(testing::Peer<framework::Builder>::has_command_handler(builder));
  // Once the command handler is in place, adding another facility throws BuilderMisuse.
  EXPECT_THROW(builder.facility(std::make_unique<framework::facilities::Shell>()),
               framework::BuilderMisuse);
}

TEST(Startup, BuildsTheContextOnANamedThreadWithAn8MiBStack) {
  std::size_t stack_size = 0;
  char os_name[16] = {};
  std::string report_name;
  // The lambda runs on the thread that build_context_on_thread creates, so it measures that
  // thread's own stack size and names.
  auto context = build_context_on_thread([&] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack_size);
    pthread_attr_destroy(&attributes);
    pthread_getname_np(pthread_self(), os_name, sizeof os_name);
    report_name = framework::current_thread_name();
    return std::make_unique<framework::AppContext>();
  });
  EXPECT_NE(context, nullptr);
  // 8'388'608 bytes is 8 × 1024 × 1024, that is 8 MiB.
  EXPECT_EQ(stack_size, 8'388'608u);
  EXPECT_EQ(report_name, texts::kManifestThreadName);
  // A Linux thread name holds at most 15 characters plus the terminator. The name seen by the OS
  // is therefore the first 15 characters, while the report name keeps the full text.
  EXPECT_EQ(std::string(os_name), std::string(texts::kManifestThreadName).substr(0, 15));
}

// The death test expects the fault text, attributed to the named thread, followed by a fixed line
// about the failed context creation.
TEST(StartupDeathTest, AFailedContextBuildReportsAndExitsWith101) {
  EXPECT_EXIT(build_context_on_thread([]() -> std::unique_ptr<framework::AppContext> {
                framework::fatal_fault("no such icon");
              }),
              ::testing::ExitedWithCode(framework::kFatalFaultExitCode),
              "thread 'creating the generated app context' hit a fatal fault: no such icon\n"
              "The generated application context failed during creation.\n");
}

// The event's prevent callback sets the flag, so a case can see whether handle_run_event asked to
// prevent the close.
RunEvent close_request(std::string label, bool& prevented) {
  return {RunEvent::Kind::window_event, std::move(label),
          RunEvent::WindowEventKind::close_requested, [&prevented] { prevented = true; }};
}

class RunEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    framework::AppParts parts;
    // The setup hook records whether the main window already existed when setup ran.
    parts.setup = [this](framework::App& a) -> Result<void> {
      window_existed_at_setup = a.get_webview_window("main") != nullptr;
      return {};
    };
    app = testing::fake_app(std::move(parts), testing::context_with_main_window());
    // Every event kind that reaches the app is recorded before it is handed to handle_run_event
    // together with the fixture's DesktopRecovery.
    testing::run_until_ready(*app, [this](framework::App& a, const RunEvent& event) {
      events.push_back(event.kind);
      handle_run_event(a, event, desktop);
    });
    // The cast relies on context_with_main_window building the main window as a RecordingWindow.
    window = static_cast<testing::RecordingWindow*>(app->get_webview_window("main"));
  }
  DesktopRecovery desktop{framework::facilities::open_process_runner(), std::nullopt};
  std::unique_ptr<framework::App> app;
  testing::RecordingWindow* window = nullptr;
  bool window_existed_at_setup = false;
  std::vector<RunEvent::Kind> events;
};

TEST_F(RunEvents, CreatesTheWindowBeforeSetupThenReportsReady) {
  EXPECT_TRUE(window_existed_at_setup);
  // Bringing the app up reports only ready, and the main window starts visible.
  EXPECT_EQ(events, std::vector<RunEvent::Kind>{RunEvent::Kind::ready});
  EXPECT_TRUE(window->visible);
}

TEST_F(RunEvents, ACloseRequestHidesAndPrevents) {
  bool prevented = false;
  app->report(close_request("main", prevented));
  EXPECT_TRUE(prevented);
  EXPECT_FALSE(window->visible);
}

TEST_F(RunEvents, OtherEventsChangeNothing) {
  bool prevented = false;
  // The prevent callback of an exit request must not run, and neither must that of any window
  // event other than a close request.
  RunEvent exit_request{RunEvent::Kind::exit_requested, "", {}, [&] { prevented = true; }};
  app->report(exit_request);
  for (auto kind : {RunEvent::WindowEventKind::focused, RunEvent::WindowEventKind::moved,
                    RunEvent::WindowEventKind::resized, RunEvent::WindowEventKind::destroyed}) {
    app->report({RunEvent::Kind::window_event, "main", kind, [&] { prevented = true; }});
  }
  EXPECT_FALSE(prevented);
  EXPECT_TRUE(window->visible);
}

TEST_F(RunEvents, AFailedHideOrAMissingWindowIsFatal) {
  bool prevented = false;
  // "elsewhere" names no window, so the hide cannot happen and the fault is raised.
  EXPECT_THROW(app->report(close_request("elsewhere", prevented)), framework::FatalFault);
  window->hide_fails = true;
  EXPECT_THROW(app->report(close_request("main", prevented)), framework::FatalFault);
  // Neither failing case reaches the prevent callback.
  EXPECT_FALSE(prevented);
}

TEST(AllocationDeathTest, AFailedAllocationNamesItsSizeAndAborts) {
  // 1 << 62 is 4611686018427387904 bytes, a request that cannot be met. The volatile pointer keeps
  // the allocation from being optimized away.
  EXPECT_DEATH(
      {
        void* volatile memory = ::operator new (std::size_t{1} << 62);
        ::operator delete(memory);
      },
      "memory allocation of 4611686018427387904 bytes failed");
}

}  // namespace
}  // namespace vantori
