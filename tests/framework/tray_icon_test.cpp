// The framework's side of a tray icon: its menu, and a platform without a notification area.
#include <gtest/gtest.h>

#include "framework/platform.h"
#include "support/fake_app.h"

namespace vantori {
namespace {

TEST(Menu, RefusesEmptyAndRepeatedIds) {
  EXPECT_THROW(framework::Menu::create({{"", "x", true}}), framework::TrayError);
  EXPECT_THROW(framework::Menu::create({{"a", "x", true}, {"a", "y", true}}), framework::TrayError);
  EXPECT_EQ(framework::Menu::create({{"a", "x", true}, {"b", "y", false}}).items().size(), 2u);
}

TEST(Platform, WithoutANotificationAreaATrayIconFails) {
  auto app = testing::fake_app({});
  EXPECT_THROW(app->add_tray_icon("tray", {}, {}, {}, {}), framework::TrayError);
}
}  // namespace
}  // namespace vantori
