#pragma once

#include <memory>
#include <optional>
#include <string>

#include "framework/app.h"
#include "framework/facilities/process_runner.h"

// The desktop is the user's: whatever way the client ends, the desktop proxy must not be left
// pointing at a local proxy that is gone, which would cut every program of the user's off, and
// a local proxy that the desktop still points at is never ended.
namespace vantori {

// How long the page may take over its quit, the tray's or one asked from outside, before the
// client tidies up itself and ends.
inline constexpr int kQuitPatienceSeconds = 5;
// The exit status when the display has gone, as GTK's own.
inline constexpr int kDisplayLostExitCode = 1;

// The client's own care for the desktop, through the runner that owns the client's children
// (which the page's shell facility starts them with) and sysproxy from the program directory
// (none when the system does not say where the client's executable lies).
class DesktopRecovery {
 public:
  DesktopRecovery(std::shared_ptr<framework::facilities::ProcessRunner> children,
                  std::optional<std::string> program_directory);

  // Undoes what an earlier run that has ended left behind: puts the desktop proxy back as it was
  // before that run's acceleration (sysproxy keeps the user's settings until then, leaves a
  // running copy's alone, and changes nothing when there is nothing to undo), then ends the
  // local proxies that such a run left running, unless the desktop may still point at them.
  // Runs before anything reads the desktop proxy.
  void recover_from_earlier_run(framework::App& app);

  // The tray's "退出": the page's quit hook clears the desktop proxy, stops acceleration and
  // calls safe_quit. When the hook cannot run (the page is gone or never defined it) or the page
  // has not ended the client within kQuitPatienceSeconds (it hangs, is busy, or its hook fails
  // or never settles), the client puts the desktop proxy back and ends its children itself, and
  // ends with 0.
  void quit_client(framework::App& app);

  // A request from outside to end (Ctrl-C, a SIGTERM at logout, a SIGHUP when the terminal
  // goes) takes the tray's "退出" path. When the page cannot run it, has not ended the client
  // within kQuitPatienceSeconds, or a second request comes, the client tidies up itself and ends
  // with 128 + the signal's number.
  void end_on_request(framework::App& app, int signal);

  // The page's process has ended: what it started goes with it (the desktop proxy put back, its
  // children ended), then the page is loaded anew; while quitting, the client tidies up and ends.
  void on_page_ended(framework::App& app);

  // The display has gone: the client tidies up and ends with kDisplayLostExitCode.
  [[noreturn]] void end_on_display_lost(framework::App& app);

 private:
  // A quit under way, and the status the client ends with when it has to end itself.
  struct Quitting {
    bool asked = false;
    int status = 0;
  };

  bool put_desktop_proxy_back();
  void tidy_up_desktop();
  [[noreturn]] void tidy_up_and_end(int status);
  void ask_page_to_quit(framework::App& app, int status);

  std::shared_ptr<framework::facilities::ProcessRunner> children_;
  std::optional<std::string> program_directory_;
  Quitting quitting_;
};

}  // namespace vantori
