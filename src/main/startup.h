#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "framework/app.h"
#include "framework/builder.h"
#include "framework/context.h"
#include "framework/facilities/process_runner.h"
#include "main/desktop_recovery.h"

namespace vantori {

inline constexpr std::size_t kManifestThreadStack = 8'388'608;

using ContextBuilder = std::function<std::unique_ptr<framework::AppContext>()>;

// The process entry: runs app_main; a fatal fault that escapes it ends the process with
// framework::kFatalFaultExitCode.
int program_entry();

// Configures, builds and runs the application; never returns while the process lives.
[[noreturn]] void app_main();

// Fills the builder in start-up's fixed order: setup hook (the tray, whose "退出" goes to
// `desktop`), the seven facilities, and last the command handler. The shell facility runs the
// programs in `program_directory` through `children`, which `desktop` shares.
void configure_builder(framework::Builder& builder,
                       const std::optional<std::string>& program_directory,
                       std::shared_ptr<framework::facilities::ProcessRunner> children,
                       DesktopRecovery& desktop);

// Runs `build` on the named manifest thread with its 8 MiB stack and waits for it. When the
// build fails, the thread's report is followed by the fixed failure line and the process ends
// with framework::kFatalFaultExitCode.
std::unique_ptr<framework::AppContext> build_context_on_thread(const ContextBuilder& build);

// Closing a window hides it; the end of the page's process goes to `desktop`.
void handle_run_event(framework::App& app, const framework::RunEvent& event,
                      DesktopRecovery& desktop);

}  // namespace vantori
