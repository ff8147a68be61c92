#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/context.h"
#include "framework/window.h"
#include "result/result.h"

namespace vantori::framework {

class App;

// An image that owns its pixels: 8-bit RGBA, rows from the top.
struct Image {
  std::vector<std::uint8_t> rgba;
  int width = 0;
  int height = 0;
};

// Raised when a menu or a tray icon cannot be made.
class TrayError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MenuItem {
  std::string id;  // names the item in its menu events
  std::string text;
  bool enabled = true;
};

// Plain items in a fixed order.
class Menu {
 public:
  // Throws TrayError for an empty or repeated id, since events name an item by its id alone.
  static Menu create(std::vector<MenuItem> items);
  const std::vector<MenuItem>& items() const { return items_; }

 private:
  std::vector<MenuItem> items_;
};

// An item of a menu was chosen.
struct MenuEvent {
  std::string id;
};

// Something happened to a tray icon itself.
struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  enum class Button { left, right, middle };

  std::string tray_id;
  Kind kind = Kind::click;
  Button button = Button::left;  // clicks and double clicks only
};

// What the platform needs to put an icon with its menu into the notification area. Both
// callbacks run on the main thread.
struct TrayIconSpec {
  std::string id;
  Image icon;
  Menu menu;
  std::function<void(const MenuEvent&)> on_menu_event;
  std::function<void(const TrayIconEvent&)> on_icon_event;
};

// An icon in the notification area; it goes away with this object.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual const std::string& id() const = 0;
};

// What the platform backend supplies; the build picks the one backend (linux/ here).
class Platform {
 public:
  virtual ~Platform() = default;
  virtual std::unique_ptr<WebviewWindow> create_window(App& app, const WindowConfig& config) = 0;
  // Queues the task for the main thread; callable from any thread.
  virtual void post(std::function<void()> task) = 0;
  // Enters the event loop; `on_ready` runs once, when the loop first reports ready.
  [[noreturn]] virtual void run_loop(std::function<void()> on_ready) = 0;
  // Puts the icon into the notification area; throws TrayError when it cannot. A backend
  // without a notification area keeps this default.
  virtual std::unique_ptr<TrayIcon> create_tray_icon(TrayIconSpec spec);
  // From now on a request from outside to end the program (SIGINT, SIGTERM, SIGHUP here) calls
  // `handler` on the main thread with the signal's number, instead of ending it at once. A
  // backend that receives no such requests keeps this default.
  virtual void on_end_request(std::function<void(int signal)> handler);
  // From now on the loss of the connection to the display calls `handler`, which must end the
  // program: nothing of the windows can be used any more. A backend without a display keeps
  // this default.
  virtual void on_display_lost(std::function<void()> handler);
};

// Opens the platform (display, web engine) for the context; fails with the cause when it cannot
// be opened.
Result<std::unique_ptr<Platform>> open_platform(const AppContext& context);

}  // namespace vantori::framework
