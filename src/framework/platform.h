#pragma once

#include <functional>
#include <memory>

#include "framework/context.h"
#include "framework/window.h"

namespace vantori::framework {

class App;

// What the platform backend supplies; the build picks the one backend (linux/ here).
class Platform {
 public:
  virtual ~Platform() = default;
  virtual std::unique_ptr<WebviewWindow> create_window(App& app, const WindowConfig& config) = 0;
  // Queues the task for the main thread; callable from any thread.
  virtual void post(std::function<void()> task) = 0;
  // Enters the event loop; `on_ready` runs once, when the loop first reports ready.
  [[noreturn]] virtual void run_loop(std::function<void()> on_ready) = 0;
};

// Opens the platform (display, web engine) for the context; throws std::runtime_error when it
// cannot be opened.
std::unique_ptr<Platform> open_platform(const AppContext& context);

}  // namespace vantori::framework
