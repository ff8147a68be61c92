#include "main/desktop_recovery.h"

#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "framework/bridge.h"
#include "framework/facilities/facilities.h"
#include "framework/facilities/shell.h"
#include "framework/runtime.h"
#include "main/desktop_recovery_texts.h"
#include "manifest/build_settings.h"

namespace vantori {
namespace {

using framework::facilities::LeftBehind;
using framework::facilities::Shell;

constexpr std::string_view kSysproxy = "sysproxy";
// The command line with which the page clears the desktop proxy too.
const std::vector<std::string> kClearProxy(std::begin(settings::kClearProxyArgs),
                                           std::end(settings::kClearProxyArgs));
constexpr std::chrono::seconds kSysproxyPatience{3};
// sysproxy's exit codes after which the desktop no longer points at a local proxy of a copy
// that has ended: put back (or nothing to do), and put back without the user's lost record.
constexpr int kProxyPutBack = 0;
constexpr int kProxyOffRecordLost = settings::kSysproxyRecordLost;

Shell* shell_of(framework::App& app) {
  return dynamic_cast<Shell*>(app.facility(framework::facilities::kShell));
}

// Whether the desktop no longer points at a local proxy of the client's.
bool put_desktop_proxy_back(Shell& shell) {
  auto ended = shell.run_companion_and_wait(kSysproxy, kClearProxy, kSysproxyPatience);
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
void tidy_up_desktop(framework::App& app) {
  Shell* shell = shell_of(app);
  if (shell == nullptr) return;
  shell->kill_running_programs();
  if (put_desktop_proxy_back(*shell)) {
    shell->kill_children();
  } else {
    std::cerr << texts::kLocalProxyKept << std::endl;
  }
}

[[noreturn]] void tidy_up_and_end(framework::App& app, int status) {
  tidy_up_desktop(app);
  std::fflush(nullptr);
  std::_Exit(status);
}

// A quit under way, and the status the client ends with when it has to end itself.
struct Quitting {
  bool asked = false;
  int status = 0;
};

Quitting& quitting() {
  static Quitting state;
  return state;
}

// Runs the quit hook of the page in the bridge's window; when it cannot run, the client tidies up
// and ends with `status`.
void ask_page_to_quit(framework::App& app, int status) {
  quitting() = {true, status};
  framework::WebviewWindow* window = app.get_webview_window(framework::kBridgeWindow);
  if (window == nullptr) tidy_up_and_end(app, status);
  try {
    window->eval_checked(std::string(texts::kQuitHook), [&app, status](bool ran) {
      if (!ran) tidy_up_and_end(app, status);
    });
  } catch (const framework::WindowError&) {
    tidy_up_and_end(app, status);
  }
}

}  // namespace

void recover_from_earlier_run(framework::App& app) {
  Shell* shell = shell_of(app);
  if (shell == nullptr) return;
  bool pointed_away = put_desktop_proxy_back(*shell);
  if (!pointed_away) std::cerr << texts::kLeftBehindKept << std::endl;
  auto taken = shell->take_over_children(app, pointed_away ? LeftBehind::end : LeftBehind::keep);
  if (!taken) std::cerr << taken.error() << std::endl;
}

void quit_client(framework::App& app) { ask_page_to_quit(app, EXIT_SUCCESS); }

void end_on_request(framework::App& app, int signal) {
  if (quitting().asked) tidy_up_and_end(app, 128 + signal);
  ask_page_to_quit(app, 128 + signal);
  auto timer = std::make_shared<asio::steady_timer>(framework::async_runtime().context(),
                                                    std::chrono::seconds(kQuitPatienceSeconds));
  timer->async_wait([&app, signal, timer](const asio::error_code&) {
    app.post([&app, signal] { tidy_up_and_end(app, 128 + signal); });
  });
}

void on_page_ended(framework::App& app) {
  if (quitting().asked) tidy_up_and_end(app, quitting().status);
  tidy_up_desktop(app);
  if (framework::WebviewWindow* window = app.get_webview_window(framework::kBridgeWindow)) {
    try {
      window->reload();
    } catch (const framework::WindowError& error) {
      std::cerr << texts::page_not_reloaded(error.what()) << std::endl;
    }
  }
}

void end_on_display_lost(framework::App& app) { tidy_up_and_end(app, kDisplayLostExitCode); }

}  // namespace vantori
