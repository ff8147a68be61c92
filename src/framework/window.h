#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace vantori::framework {

// Raised by a window operation that the platform could not carry out.
class WindowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A window with its web view, as the application reaches it by label. Main thread only.
class WebviewWindow {
 public:
  virtual ~WebviewWindow() = default;
  virtual const std::string& label() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void set_focus() = 0;
  virtual bool is_visible() const = 0;
  // Starts the script in the page and returns without waiting for it.
  virtual void eval(const std::string& script) = 0;
  // Like eval; `ran` is told later, on the main thread, whether the script ran without an
  // error: false when it threw, or when the page is gone or goes before it could run.
  virtual void eval_checked(const std::string& script, std::function<void(bool ran)> ran) = 0;
  // Loads the window's page anew, as a page whose process has ended needs.
  virtual void reload() = 0;
};

}  // namespace vantori::framework
