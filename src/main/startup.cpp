#include "main/startup.h"

#include <iostream>

#include "framework/bridge.h"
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

void configure_builder(framework::Builder& builder) {
  builder.setup(&setup_app)
      .facility(std::make_unique<facilities::Shell>())
      .facility(std::make_unique<facilities::Http>())
      .facility(std::make_unique<facilities::Notification>())
      .facility(std::make_unique<facilities::Os>())
      .facility(std::make_unique<facilities::Process>())
      .facility(std::make_unique<facilities::Store>())
      .facility(std::make_unique<facilities::SingleInstance>(&handle_second_instance))
      .command_handler(&dispatch_command);
}

Result<void> setup_app(framework::App& app) { return tray::create_tray(app, &quit_client); }

void handle_run_event(framework::App& app, const framework::RunEvent& event) {
  using framework::RunEvent;
  if (event.kind != RunEvent::Kind::window_event) return;
  if (event.window_event == RunEvent::WindowEventKind::page_ended) {
    if (event.window_label == framework::kBridgeWindow) on_page_ended(app);
    return;
  }
  if (event.window_event != RunEvent::WindowEventKind::close_requested) return;
  framework::WebviewWindow* window = app.get_webview_window(event.window_label);
  if (window == nullptr) fatal_fault("no window bears the label \"" + event.window_label + "\"");
  try {
    window->hide();
  } catch (const framework::WindowError& error) {
    fatal_fault(std::string("hiding the window failed: ") + error.what());
  }
  event.prevent_close();
}

void app_main() {
  framework::Builder builder;
  configure_builder(builder);
  auto context = build_context_on_thread(&manifest::build_app_context);
  auto built = std::move(builder).build(std::move(context));
  if (!built) fatal_fault(std::string(texts::kBuildFailureText) + ": " + built.error());
  // Only the one running copy gets here: a second one has handed over and ended.
  framework::App& app = **built;
  recover_from_earlier_run(app);
  app.on_end_request(&end_on_request);
  app.on_display_lost(&end_on_display_lost);
  app.run(&handle_run_event);
}

int program_entry() {
  try {
    app_main();
  } catch (const framework::FatalFault&) {
    framework::end_process_after_fault({});  // already reported where it was raised
  }
}

}  // namespace vantori
