#include "main/desktop_recovery.h"

#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "files/owner_files.h"
#include "framework/bridge.h"
#include "framework/facilities/shell_texts.h"
#include "framework/runtime.h"
#include "main/desktop_recovery_texts.h"
#include "manifest/build_settings.h"

namespace vantori {
namespace {

using framework::facilities::ChildEnd;
using framework::facilities::LeftBehind;

constexpr std::string_view kSysproxy = "sysproxy";
// The command line with which the page clears the desktop proxy too.
const std::vector<std::string> kClearProxy(std::begin(settings::kClearProxyArgs),
                                           std::end(settings::kClearProxyArgs));
constexpr std::chrono::seconds kSysproxyPatience{3};
// sysproxy's exit codes after which the desktop no longer points at a local proxy of a copy
// that has ended: put back (or nothing to do), and put back without the user's lost record.
constexpr int kProxyPutBack = 0;
constexpr int kProxyOffRecordLost = settings::kSysproxyRecordLost;

}  // namespace

DesktopRecovery::DesktopRecovery(std::shared_ptr<framework::facilities::ProcessRunner> children,
                                 std::optional<std::string> program_directory)
    : children_(std::move(children)), program_directory_(std::move(program_directory)) {}

// Whether the desktop no longer points at a local proxy of the client's.
bool DesktopRecovery::put_desktop_proxy_back() {
  Result<ChildEnd> ended = failure(std::string(framework::facilities::texts::kNoDirectory));
  if (program_directory_) {
    ended = children_->run_and_wait(
        {*program_directory_ + "/" + std::string(kSysproxy), kClearProxy, program_directory_},
        kSysproxyPatience);
  }
  if (!ended) {
    std::cerr << texts::proxy_not_put_back(ended.error()) << std::endl;
    return false;
  }
  if (ended->code == kProxyPutBack || ended->code == kProxyOffRecordLost) return true;
  std::cerr << texts::proxy_not_put_back(
                   "sysproxy ended with " +
                   (ended->code ? "exit code " + std::to_string(*ended->code)
                                : "signal " + std::to_string(ended->signal.value_or(0))))
            << std::endl;
  return false;
}

// What this run started goes: a program still running (a `set 2` of the page's) first, so
// that nothing writes the desktop proxy after this; then the proxy, so that it never points at
// a local proxy that is gone; then the children, unless the desktop may still point at them.
void DesktopRecovery::tidy_up_desktop() {
  children_->kill_running_programs();
  if (put_desktop_proxy_back()) {
    children_->kill_all();
  } else {
    std::cerr << texts::kLocalProxyKept << std::endl;
  }
}

void DesktopRecovery::tidy_up_and_end(int status) {
  tidy_up_desktop();
  std::fflush(nullptr);
  std::_Exit(status);
}

// Runs the quit hook of the page in the bridge's window; when it cannot run, or the page has not
// ended the client within its patience (hung, busy, or its hook failed or never settled), the
// client tidies up and ends with `status`.
void DesktopRecovery::ask_page_to_quit(framework::App& app, int status) {
  quitting_ = {true, status};
  framework::WebviewWindow* window = app.get_webview_window(framework::kBridgeWindow);
  if (window == nullptr) tidy_up_and_end(status);
  try {
    window->eval_checked(std::string(texts::kQuitHook), [this, status](bool ran) {
      if (!ran) tidy_up_and_end(status);
    });
  } catch (const framework::WindowError&) {
    tidy_up_and_end(status);
  }
  auto timer = std::make_shared<asio::steady_timer>(framework::async_runtime().context(),
                                                    std::chrono::seconds(kQuitPatienceSeconds));
  timer->async_wait([this, &app, status, timer](const asio::error_code&) {
    app.post([this, status] { tidy_up_and_end(status); });
  });
}

void DesktopRecovery::recover_from_earlier_run(framework::App& app) {
  bool pointed_away = put_desktop_proxy_back();
  if (!pointed_away) std::cerr << texts::kLeftBehindKept << std::endl;
  auto folder = files::open_state_folder(app.context().config.identifier);
  if (!folder) {
    std::cerr << framework::facilities::texts::no_state_folder(folder.error()) << std::endl;
    return;
  }
  children_->take_over_child_list(*folder, pointed_away ? LeftBehind::end : LeftBehind::keep);
}

void DesktopRecovery::quit_client(framework::App& app) { ask_page_to_quit(app, EXIT_SUCCESS); }

void DesktopRecovery::end_on_request(framework::App& app, int signal) {
  if (quitting_.asked) tidy_up_and_end(128 + signal);
  ask_page_to_quit(app, 128 + signal);
}

void DesktopRecovery::on_page_ended(framework::App& app) {
  if (quitting_.asked) tidy_up_and_end(quitting_.status);
  tidy_up_desktop();
  if (framework::WebviewWindow* window = app.get_webview_window(framework::kBridgeWindow)) {
    try {
      window->reload();
    } catch (const framework::WindowError& error) {
      std::cerr << texts::page_not_reloaded(error.what()) << std::endl;
    }
  }
}

void DesktopRecovery::end_on_display_lost(framework::App&) {
  tidy_up_and_end(kDisplayLostExitCode);
}

}  // namespace vantori
