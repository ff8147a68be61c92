/*
 * Builds the tray icon and its menu and routes their events to the main window. create_tray makes
 * one enabled item per kMenu entry and registers two handlers with the app. Menu events go to
 * handle_tray_menu with the quit action captured by the lambda, and clicks go to
 * handle_tray_click. handle_tray_menu looks the event id up in kMenuActions. Every window
 * operation goes through try_to, so a WindowError skips only that step. The window is looked up by
 * name at each event, and nothing happens while it is absent.
 */
#include "tray/tray.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <string>
#include <vector>

#include "framework/fatal_fault.h"
#include "tray/tray_texts.h"

namespace vantori::tray {
namespace {

using framework::WebviewWindow;
using framework::WindowError;

WebviewWindow* main_window(framework::App& app) {
  return app.get_webview_window(texts::kMainWindow);
}

// The handlers go on past a failed window operation; nothing is reported.
template <class Operation>
void try_to(Operation operation) {
  try {
    operation();
  } catch (const WindowError&) {
  }
}

void show_and_focus(WebviewWindow& window) {
  try_to([&] { window.show(); });
  // Focus is tried even when show failed.
  try_to([&] { window.set_focus(); });
}

void show_from_menu(framework::App& app, const QuitAction&) {
  if (WebviewWindow* window = main_window(app)) show_and_focus(*window);
}

void hide_from_menu(framework::App& app, const QuitAction&) {
  if (WebviewWindow* window = main_window(app)) try_to([&] { window->hide(); });
}

void quit_from_menu(framework::App& app, const QuitAction& quit) {
  // Quit runs only while the window "main" exists; without it the event does nothing, and no line
  // is written either.
  if (main_window(app) == nullptr) return;
  std::cout << texts::kQuitLine << std::endl;
  quit(app);
}

struct MenuAction {
  std::string_view id;
  void (*run)(framework::App&, const QuitAction&);
};

constexpr std::array<MenuAction, 3> kMenuActions{{
    {texts::kShowItem, &show_from_menu},
    {texts::kHideItem, &hide_from_menu},
    {texts::kQuitItem, &quit_from_menu},
}};

}  // namespace

Result<void> create_tray(framework::App& app, QuitAction quit) {
  try {
    std::vector<framework::MenuItem> items;
    for (const auto& entry : texts::kMenu) {
      items.push_back({std::string(entry.id), std::string(entry.text), true});
    }
    framework::Menu menu = framework::Menu::create(std::move(items));
    std::optional<framework::Image> icon = app.default_window_icon();
    if (!icon) framework::fatal_fault(std::string(texts::kNoIcon));
    // The app keeps the icon for the rest of the run.
    app.add_tray_icon(
        std::string(texts::kTrayId), std::move(*icon), std::move(menu),
        [quit = std::move(quit)](framework::App& app, const framework::MenuEvent& event) {
          handle_tray_menu(app, event, quit);
        },
        &handle_tray_click);
  } catch (const framework::TrayError& error) {
    // Only a TrayError becomes the failure text; any other exception leaves create_tray.
    return failure(error.what());
  }
  return {};
}

void handle_tray_menu(framework::App& app, const framework::MenuEvent& event,
                      const QuitAction& quit) {
  auto action = std::find_if(kMenuActions.begin(), kMenuActions.end(),
                             [&](const MenuAction& entry) { return entry.id == event.id; });
  // An id outside the three rows, such as one added to kMenu without a matching row here, is
  // ignored.
  if (action != kMenuActions.end()) action->run(app, quit);
}

void handle_tray_click(framework::App& app, const framework::TrayIconEvent& event) {
  // A host reports one left click as one event, so each click toggles once.
  if (event.kind != framework::TrayIconEvent::Kind::click ||
      event.button != framework::TrayIconEvent::Button::left) {
    return;
  }
  WebviewWindow* window = main_window(app);
  if (window == nullptr) return;
  bool visible = false;
  // If is_visible throws, visible stays false and the click shows the window.
  try_to([&] { visible = window->is_visible(); });
  if (visible) {
    try_to([&] { window->hide(); });
  } else {
    show_and_focus(*window);
  }
}

}  // namespace vantori::tray
