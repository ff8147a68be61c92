#include "main/desktop_recovery.h"

#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "framework/facilities/facilities.h"
#include "framework/facilities/shell.h"
#include "framework/runtime.h"
#include "tray/tray.h"

namespace vantori {
namespace {

using framework::facilities::Shell;

constexpr std::string_view kSysproxy = "sysproxy";
// The page's own command line for clearing the desktop proxy.
const std::vector<std::string> kClearProxy = {"set", "1", "", ""};
constexpr std::chrono::seconds kSysproxyPatience{3};

Shell* shell_of(framework::App& app) {
  return dynamic_cast<Shell*>(app.facility(framework::facilities::kShell));
}

void put_desktop_proxy_back(Shell& shell) {
  auto ended = shell.run_companion_and_wait(kSysproxy, kClearProxy, kSysproxyPatience);
  if (!ended) {
    std::cerr << "the desktop proxy could not be put back: " << ended.error() << std::endl;
  } else if (ended->code != 0) {
    std::cerr << "the desktop proxy could not be put back: sysproxy ended with "
              << (ended->code ? "exit code " + std::to_string(*ended->code)
                              : "signal " + std::to_string(ended->signal.value_or(0)))
              << std::endl;
  }
}

[[noreturn]] void tidy_up_and_end(framework::App& app, int signal) {
  if (Shell* shell = shell_of(app)) {
    // The proxy first, so that it never points at a local proxy that is gone.
    put_desktop_proxy_back(*shell);
    shell->kill_children();
  }
  std::fflush(nullptr);
  std::_Exit(128 + signal);
}

}  // namespace

void recover_from_earlier_run(framework::App& app) {
  Shell* shell = shell_of(app);
  if (shell == nullptr) return;
  put_desktop_proxy_back(*shell);
  if (auto taken = shell->take_over_children(app); !taken) std::cerr << taken.error() << std::endl;
}

void end_on_request(framework::App& app, int signal) {
  static bool ending = false;
  if (ending || !tray::ask_page_to_quit(app)) tidy_up_and_end(app, signal);
  ending = true;
  auto timer = std::make_shared<asio::steady_timer>(framework::async_runtime().context(),
                                                    std::chrono::seconds(kQuitPatienceSeconds));
  timer->async_wait([&app, signal, timer](const asio::error_code&) {
    app.post([&app, signal] { tidy_up_and_end(app, signal); });
  });
}

}  // namespace vantori
