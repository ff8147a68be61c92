/*
 * Starts the client. app_main opens the shared child-process runner, fills the builder with the
 * tray, the facilities and the command handler, builds the manifest context on its own large-stack
 * thread, then gives the built app its handlers and runs it. One DesktopRecovery lives on
 * app_main's stack and is captured by reference in the tray's quit, end-request, display-lost and
 * run-event callbacks, so it must outlive app.run. Fatal faults thrown anywhere below end the
 * process through program_entry.
 */
#include "main/startup.h"

#include <iostream>

#include "framework/bridge.h"
#include "framework/executable.h"
#include "framework/facilities/facilities.h"
#include "framework/fatal_fault.h"
#include "main/commands.h"
#include "main/desktop_recovery.h"
#include "main/second_instance.h"
#include "main/stack_thread.h"
#include "main/startup_texts.h"
#include "manifest/app_context.h"
#include "tray/tray.h"

namespace vantori {
namespace {

using framework::fatal_fault;
namespace facilities = framework::facilities;

// The manifest's build, on its own named thread: a fault there is reported and leaves no context.
std::unique_ptr<framework::AppContext> run_manifest_job(const ContextBuilder& build) {
  // The thread is named first, so it carries the name through the build and any fault report.
  framework::name_current_thread(std::string(texts::kManifestThreadName));
  try {
    return build();
  } catch (const framework::FatalFault&) {
    // already reported on standard error where it was raised
  } catch (const std::exception& error) {
    framework::report_fault(error.what());
  }
  return nullptr;
}

}  // namespace

// The lambda writes context by reference, and the join inside run_on_thread_with_stack makes that
// write visible here. A null context means the job has already reported its fault, so only the
// fixed line is added before ending.
std::unique_ptr<framework::AppContext> build_context_on_thread(const ContextBuilder& build) {
  std::unique_ptr<framework::AppContext> context;
  auto ran =
      run_on_thread_with_stack(kManifestThreadStack, [&] { context = run_manifest_job(build); });
  if (!ran) fatal_fault(std::string(texts::kThreadStartFailure) + ": " + ran.error());
  if (!context) {
    std::cerr << texts::kManifestFailureLine << std::flush;
    framework::end_process_after_fault({});  // the manifest thread has reported the fault
  }
  return context;
}

void configure_builder(framework::Builder& builder,
                       const std::optional<std::string>& program_directory,
                       std::shared_ptr<facilities::ProcessRunner> children,
                       DesktopRecovery& desktop) {
  builder
      .setup([&desktop](framework::App& app) {
        return tray::create_tray(app, [&desktop](framework::App& a) { desktop.quit_client(a); });
      })
      .facility(
          std::make_unique<facilities::Shell>(program_directory.value_or(""), std::move(children)))
      .facility(std::make_unique<facilities::Http>())
      .facility(std::make_unique<facilities::Notification>())
      .facility(std::make_unique<facilities::Os>())
      .facility(std::make_unique<facilities::Process>())
      .facility(std::make_unique<facilities::Store>())
      .facility(std::make_unique<facilities::SingleInstance>(&handle_second_instance))
      .command_handler(&dispatch_command);
}

void handle_run_event(framework::App& app, const framework::RunEvent& event,
                      DesktopRecovery& desktop) {
  using framework::RunEvent;
  // Only window events matter here. page_ended of the bridge window goes to recovery,
  // close_requested hides the window instead of closing it, and every other event passes
  // untouched.
  if (event.kind != RunEvent::Kind::window_event) return;
  if (event.window_event == RunEvent::WindowEventKind::page_ended) {
    if (event.window_label == framework::kBridgeWindow) desktop.on_page_ended(app);
    return;
  }
  if (event.window_event != RunEvent::WindowEventKind::close_requested) return;
  framework::WebviewWindow* window = app.get_webview_window(event.window_label);
  // A close request for a label with no window is treated as fatal rather than ignored.
  if (window == nullptr) fatal_fault("no window bears the label \"" + event.window_label + "\"");
  try {
    window->hide();
  } catch (const framework::WindowError& error) {
    fatal_fault(std::string("hiding the window failed: ") + error.what());
  }
  // The window stays alive, hidden; a failed hide has already ended the process before this point.
  event.prevent_close();
}

void app_main() {
  // The client's children have one owner, which the page's shell facility and the client's own
  // care for the desktop share.
  std::optional<std::string> program_directory = framework::executable_directory();
  std::shared_ptr<facilities::ProcessRunner> children = facilities::open_process_runner();
  DesktopRecovery desktop(children, program_directory);
  framework::Builder builder;
  configure_builder(builder, program_directory, children, desktop);
  // This runs only after the builder is configured, and a failed build never returns, so context
  // is non-null below.
  auto context = build_context_on_thread(&manifest::build_app_context);
  auto built = std::move(builder).build(std::move(context));
  if (!built) fatal_fault(std::string(texts::kBuildFailureText) + ": " + built.error());
  // Only the one running copy gets here: a second one has handed over and ended.
  framework::App& app = **built;
  desktop.recover_from_earlier_run(app);
  app.on_end_request(
      [&desktop](framework::App& a, int signal) { desktop.end_on_request(a, signal); });
  app.on_display_lost([&desktop](framework::App& a) { desktop.end_on_display_lost(a); });
  app.run([&desktop](framework::App& a, const framework::RunEvent& event) {
    handle_run_event(a, event, desktop);
  });
}

int program_entry() {
  try {
    app_main();
  } catch (const framework::FatalFault&) {
    framework::end_process_after_fault({});  // already reported where it was raised
  }
}

}  // namespace vantori
