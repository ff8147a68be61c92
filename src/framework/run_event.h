#pragma once

#include <functional>
#include <string>

namespace vantori::framework {

// What the event loop reports to the application's run-event callback.
struct RunEvent {
  enum class Kind { ready, exit_requested, window_event };
  // page_ended: the process behind the window's page has ended (killed, crashed, out of
  // memory); the window shows nothing until its page is loaded again.
  enum class WindowEventKind { close_requested, destroyed, focused, moved, resized, page_ended };

  Kind kind = Kind::ready;
  std::string window_label;  // window events only
  WindowEventKind window_event = WindowEventKind::close_requested;

  // Keeps the window open; only a close request carries it.
  void prevent_close() const {
    if (prevent_close_) prevent_close_();
  }

  std::function<void()> prevent_close_;
};

}  // namespace vantori::framework
