#pragma once

#include "framework/app.h"

namespace vantori::tray {

// Puts the application's icon with the menu "显示", "隐藏", "退出" into the notification area;
// the error text of the first step that fails. An application without a default window icon
// is a fatal fault.
Result<void> create_tray(framework::App& app);

// Asks the page to quit through its hook in the window "main"; false when there is no such
// window. A failure of the hook is dropped: the page decides when the client ends.
bool ask_page_to_quit(framework::App& app);

// The menu's items: "show" shows and focuses the window "main", "hide" hides it, "quit" asks
// the page to quit through its hook. Any other id does nothing; failures are dropped.
void handle_tray_menu(framework::App& app, const framework::MenuEvent& event);

// A left click toggles the window "main": a visible window hides, any other shows and takes
// the focus. Every other event of the icon is dropped.
void handle_tray_click(framework::App& app, const framework::TrayIconEvent& event);

}  // namespace vantori::tray
