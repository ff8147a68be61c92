#pragma once

#include <functional>

#include "framework/app.h"

namespace vantori::tray {

// What "退出" asks of the application, whose owner decides how it ends.
using QuitAction = std::function<void(framework::App&)>;

// Puts the application's icon with the menu "显示", "隐藏", "退出" into the notification area;
// the error text of the first step that fails. An application without a default window icon
// is a fatal fault.
Result<void> create_tray(framework::App& app, QuitAction quit);

// The menu's items: "show" shows and focuses the window "main", "hide" hides it, "quit" writes
// "quit click" and runs `quit`. Any other id does nothing; failures are dropped.
void handle_tray_menu(framework::App& app, const framework::MenuEvent& event,
                      const QuitAction& quit);

// A left click toggles the window "main": a visible window hides, any other shows and takes
// the focus. Every other event of the icon is dropped.
void handle_tray_click(framework::App& app, const framework::TrayIconEvent& event);

}  // namespace vantori::tray
