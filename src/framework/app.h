#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/bridge.h"
#include "framework/command.h"
#include "framework/context.h"
#include "framework/facility.h"
#include "framework/platform.h"
#include "framework/run_event.h"
#include "framework/window.h"

namespace vantori::framework {

inline constexpr std::string_view kDropEvent = "drag-drop";

// Runs once before the event loop; a failure ends the program with its text.
using SetupHook = std::function<Result<void>(App&)>;
// Returns whether the name is one of the program's commands; a handled call answers itself.
using CommandHandler = std::function<bool(CommandCall&)>;
using RunEventHandler = std::function<void(App&, const RunEvent&)>;
using MenuEventHandler = std::function<void(App&, const MenuEvent&)>;
using TrayIconEventHandler = std::function<void(App&, const TrayIconEvent&)>;
using EndRequestHandler = std::function<void(App&, int signal)>;
using DisplayLostHandler = std::function<void(App&)>;

struct AppParts {
  SetupHook setup;
  std::vector<std::unique_ptr<Facility>> facilities;
  CommandHandler command_handler;
};

// The running application: its context, windows, facilities and the page bridge.
class App {
 public:
  App(std::unique_ptr<const AppContext> context, AppParts parts,
      std::unique_ptr<Platform> platform);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppContext& context() const { return *context_; }

  // Lets each facility set itself up, in the order they were added; stops at the first that
  // fails, with its text.
  Result<void> initialize_facilities();

  // Enters the event loop; never returns.
  [[noreturn]] void run(RunEventHandler on_event);

  WebviewWindow* get_webview_window(std::string_view label) const;
  Facility* facility(std::string_view name) const;

  // Dispatches the event to every window's page as a DOM CustomEvent named `event` whose
  // detail is `payload`.
  void emit(std::string_view event, const Json& payload) const;

  // The context's default window icon as an image of its own; nullopt when there is none.
  std::optional<Image> default_window_icon() const;

  // Puts an icon with its menu into the notification area and keeps it for the life of the
  // app. The menu's events go to `on_menu`, the icon's own events to `on_icon`, both on the
  // main thread. Throws TrayError when the platform cannot show it.
  TrayIcon& add_tray_icon(std::string id, Image icon, Menu menu, MenuEventHandler on_menu,
                          TrayIconEventHandler on_icon);

  // A request from outside to end the program goes to `handler`, on the main thread, from now
  // on; without one the system's default ends the program at once.
  void on_end_request(EndRequestHandler handler);
  // The loss of the display goes to `handler`, which ends the program; see Platform.
  void on_display_lost(DisplayLostHandler handler);

  // Runs the task on the main thread; callable from any thread.
  void post(std::function<void()> task) { platform_->post(std::move(task)); }

  // Platform side: a window reports an event, the bridge hands over a page's message.
  void report(const RunEvent& event);
  // Something was dropped on the window: files (file: addresses) or links. The window never
  // navigates to them; the page gets the event kDropEvent with {"uris": [...]} instead.
  void report_drop(const std::vector<std::string>& uris) const;
  void receive_message(const CallSource& source, std::string_view message, Reply reply);
  bool handle_command(CommandCall& call) const;
  const Bridge& bridge() const { return bridge_; }

 private:
  void on_ready();

  std::unique_ptr<const AppContext> context_;
  AppParts parts_;
  std::unique_ptr<Platform> platform_;
  Bridge bridge_;
  std::vector<std::unique_ptr<WebviewWindow>> windows_;
  std::vector<std::unique_ptr<TrayIcon>> tray_icons_;
  RunEventHandler on_event_;
};

std::string dom_event_script(std::string_view event, const Json& payload);

}  // namespace vantori::framework
