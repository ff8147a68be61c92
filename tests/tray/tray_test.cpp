/*
 * Tests the tray module against a recording app. create_tray builds the icon from the app's window
 * icon with three menu items and routes the icon's events. handle_tray_menu acts on the menu ids,
 * and handle_tray_click toggles the main window. The main window records each call and can be made
 * to fail any of them, and the quit callback writes into the same record, so the order of window
 * and quit calls is checked together.
 */
#include "tray/tray.h"

#include <gtest/gtest.h>

#include "framework/fatal_fault.h"
#include "support/fake_app.h"

namespace vantori {
namespace {

using framework::MenuEvent;
using framework::TrayIconEvent;
using Calls = std::vector<std::string>;

// Records that "退出" asked the application to quit, among the window's calls.
void record_quit(framework::App& app) {
  // Dereferences the main window without a check; every test that passes this callback has one.
  static_cast<testing::RecordingWindow*>(app.get_webview_window("main"))->calls.push_back("quit");
}

// Eight bytes are two RGBA pixels, so recording_app derives width 2 and height 8 / 8 = 1.
std::shared_ptr<std::vector<std::uint8_t>> two_pixel_icon() {
  return std::make_shared<std::vector<std::uint8_t>>(
      std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255});
}

TEST(CreateTray, PutsTheWindowIconWithTheThreeItemsInOrder) {
  auto made = testing::recording_app(true, two_pixel_icon());
  auto created = tray::create_tray(*made.app, &record_quit);
  EXPECT_TRUE(created.ok()) << created.error();
  testing::RecordedTray* tray = *made.tray;
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(tray->spec.id, "tray");
  EXPECT_EQ(tray->spec.icon.rgba, *made.icon);
  EXPECT_EQ(tray->spec.icon.width, 2);
  EXPECT_EQ(tray->spec.icon.height, 1);
  std::vector<std::tuple<std::string, std::string, bool>> items;
  for (const auto& item : tray->spec.menu.items())
    items.emplace_back(item.id, item.text, item.enabled);
  EXPECT_EQ(items, (std::vector<std::tuple<std::string, std::string, bool>>{
                       {"show", "显示", true}, {"hide", "隐藏", true}, {"quit", "退出", true}}));

  // The icon's events reach the two handlers.
  tray->spec.on_menu_event(MenuEvent{"hide"});
  // Calling the spec's stored handlers must reach the window: hide hides it, and a left click on
  // the hidden window shows it again.
  EXPECT_FALSE(made.main()->visible);
  tray->spec.on_icon_event(
      TrayIconEvent{"tray", TrayIconEvent::Kind::click, TrayIconEvent::Button::left});
  EXPECT_TRUE(made.main()->visible);
}

TEST(CreateTray, ReturnsThePlatformsErrorText) {
  // The error text makes the platform throw TrayError, and create_tray returns its message as the
  // error instead of throwing.
  auto made = testing::recording_app(true, two_pixel_icon(), "no session bus");
  auto created = tray::create_tray(*made.app, &record_quit);
  EXPECT_FALSE(created.ok());
  EXPECT_EQ(created.error(), "no session bus");
}

TEST(CreateTray, AnAppWithoutAWindowIconIsAFatalFault) {
  auto made = testing::recording_app(true, nullptr);
  EXPECT_THROW((void)tray::create_tray(*made.app, &record_quit), framework::FatalFault);
  // The fault comes before the platform is asked for a tray, so none was recorded.
  EXPECT_EQ(*made.tray, nullptr);
}

struct MenuCase {
  std::string id;
  bool visible_before;
  Calls calls;
  bool visible_after;
  std::string output;
};

// Ids match exactly, so a different case or a trailing space does nothing. show always shows and
// then focuses, and hide always hides. quit prints its line and calls the quit callback without
// changing visibility.
TEST(HandleTrayMenu, ActsOnTheThreeIdsExactly) {
  const std::vector<MenuCase> cases = {
      {"show", false, {"show", "focus"}, true, ""},
      {"show", true, {"show", "focus"}, true, ""},
      {"hide", true, {"hide"}, false, ""},
      {"hide", false, {"hide"}, false, ""},
      {"quit", true, {"quit"}, true, "quit click\n"},
      {"quit", false, {"quit"}, false, "quit click\n"},
      {"Quit", true, {}, true, ""},
      {"quit ", false, {}, false, ""},
      {"", true, {}, true, ""},
      {"tray", true, {}, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("id \"" + c.id + "\"");
    auto made = testing::recording_app();
    made.main()->visible = c.visible_before;
    ::testing::internal::CaptureStdout();
    tray::handle_tray_menu(*made.app, MenuEvent{c.id}, &record_quit);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.output);
    EXPECT_EQ(made.main()->calls, c.calls);
    EXPECT_EQ(made.main()->visible, c.visible_after);
  }
}

TEST(HandleTrayMenu, GoesOnPastFailuresAndDropsThem) {
  auto made = testing::recording_app();
  testing::RecordingWindow& window = *made.main();
  // All three window operations fail. Each handler still makes its later calls, so a failed show
  // is still followed by focus, and no exception escapes.
  window.show_fails = window.focus_fails = window.hide_fails = true;
  ::testing::internal::CaptureStdout();
  for (const char* id : {"show", "hide", "quit"}) {
    EXPECT_NO_THROW(tray::handle_tray_menu(*made.app, MenuEvent{id}, &record_quit));
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "quit click\n");
  EXPECT_EQ(window.calls, (Calls{"show", "focus", "hide", "quit"}));
}

TEST(HandleTrayMenu, WithoutTheWindowNothingHappens) {
  auto made = testing::recording_app(false);
  ::testing::internal::CaptureStdout();
  for (const char* id : {"show", "hide", "quit"}) {
    // Without a main window the quit callback is never invoked, since FAIL would fire, and no line
    // is printed.
    tray::handle_tray_menu(*made.app, MenuEvent{id}, [](framework::App&) { FAIL(); });
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

struct ClickCase {
  std::string name;
  TrayIconEvent::Kind kind;
  TrayIconEvent::Button button;
  bool visible_before;
  bool visibility_fails;
  Calls calls;
};

// Only a single left click acts: a visible window hides, a hidden one shows and takes focus. When
// is_visible throws, the window is treated as hidden.
TEST(HandleTrayClick, ALeftClickTogglesAndEverythingElseIsDropped) {
  using Kind = TrayIconEvent::Kind;
  using Button = TrayIconEvent::Button;
  const std::vector<ClickCase> cases = {
      {"left on visible", Kind::click, Button::left, true, false, {"hide"}},
      {"left on hidden", Kind::click, Button::left, false, false, {"show", "focus"}},
      {"left, visibility unknown", Kind::click, Button::left, true, true, {"show", "focus"}},
      {"right", Kind::click, Button::right, true, false, {}},
      {"middle", Kind::click, Button::middle, false, false, {}},
      {"double left", Kind::double_click, Button::left, true, false, {}},
      {"enter", Kind::enter, Button::left, false, false, {}},
      {"move", Kind::move, Button::left, true, false, {}},
      {"leave", Kind::leave, Button::left, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = testing::recording_app();
    made.main()->visible = c.visible_before;
    made.main()->visibility_fails = c.visibility_fails;
    tray::handle_tray_click(*made.app, TrayIconEvent{"tray", c.kind, c.button});
    EXPECT_EQ(made.main()->calls, c.calls);
  }
}

TEST(HandleTrayClick, FailuresAreDroppedAndAMissingWindowIsIgnored) {
  auto made = testing::recording_app();
  made.main()->visible = false;
  made.main()->show_fails = made.main()->focus_fails = true;
  const TrayIconEvent left{"tray", TrayIconEvent::Kind::click, TrayIconEvent::Button::left};
  EXPECT_NO_THROW(tray::handle_tray_click(*made.app, left));
  EXPECT_EQ(made.main()->calls, (Calls{"show", "focus"}));

  // An app without a main window must ignore the click without throwing.
  auto without = testing::recording_app(false);
  EXPECT_NO_THROW(tray::handle_tray_click(*without.app, left));
}

}  // namespace
}  // namespace vantori
