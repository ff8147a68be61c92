#pragma once

#include "framework/app.h"

// The desktop is the user's: whatever way the client ends, the desktop proxy must not be left
// pointing at a local proxy that is gone, which would cut every program of the user's off.
namespace vantori {

// How long the page may take over its quit after a request from outside before the client
// tidies up itself and ends.
inline constexpr int kQuitPatienceSeconds = 5;

// Undoes what an earlier run that ended abnormally left behind: puts the desktop proxy back as
// it was before that run's acceleration (sysproxy keeps the user's settings until then, and
// changes nothing when there is nothing to undo), then ends the local proxy that run left
// running. Runs before anything reads the desktop proxy, once this copy is the only one.
void recover_from_earlier_run(framework::App& app);

// A request from outside to end (Ctrl-C, a SIGTERM at logout, a SIGHUP when the terminal goes)
// takes the tray's "退出" path: the page clears the desktop proxy, stops acceleration and calls
// safe_quit. When the page has not ended the client within kQuitPatienceSeconds, or a second
// request comes, the client puts the desktop proxy back and ends its children itself, then
// ends with 128 + the signal's number.
void end_on_request(framework::App& app, int signal);

}  // namespace vantori
