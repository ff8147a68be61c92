#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_platform.h"

namespace vantori::testing {

// A window that records every operation asked of it, in order, and can be told to fail each.
class RecordingWindow : public framework::WebviewWindow {
 public:
  explicit RecordingWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  void show() override {
    calls.push_back("show");
    if (show_fails) throw framework::WindowError("showing is refused");
    visible = true;
  }
  void hide() override {
    calls.push_back("hide");
    if (hide_fails) throw framework::WindowError("hiding is refused");
    visible = false;
  }
  void set_focus() override {
    calls.push_back("focus");
    if (focus_fails) throw framework::WindowError("focus is refused");
  }
  bool is_visible() const override {
    if (visibility_fails) throw framework::WindowError("no answer");
    return visible;
  }
  void eval(const std::string& script) override {
    calls.push_back("eval " + script);
    if (eval_fails) throw framework::WindowError("no page");
  }

  bool visible = true;
  bool show_fails = false;
  bool hide_fails = false;
  bool focus_fails = false;
  bool visibility_fails = false;
  bool eval_fails = false;
  std::vector<std::string> calls;

 private:
  std::string label_;
};

// A tray icon that only keeps what it was made from.
class RecordedTray : public framework::TrayIcon {
 public:
  explicit RecordedTray(framework::TrayIconSpec spec) : spec(std::move(spec)) {}
  const std::string& id() const override { return spec.id; }
  framework::TrayIconSpec spec;
};

// Makes RecordingWindows and RecordedTrays; `tray_error` makes the tray fail.
class RecordingPlatform : public FakePlatform {
 public:
  std::unique_ptr<framework::WebviewWindow> create_window(
      framework::App&, const framework::WindowConfig& config) override {
    return std::make_unique<RecordingWindow>(config.label);
  }
  std::unique_ptr<framework::TrayIcon> create_tray_icon(framework::TrayIconSpec spec) override {
    if (tray_error) throw framework::TrayError(*tray_error);
    auto tray = std::make_unique<RecordedTray>(std::move(spec));
    *last_tray = tray.get();
    return tray;
  }

  std::optional<std::string> tray_error;
  std::shared_ptr<RecordedTray*> last_tray = std::make_shared<RecordedTray*>(nullptr);
};

// An app over a RecordingPlatform with the window "main" (unless `with_main` is false) and,
// when `icon` is given, that default window icon, two pixels wide; its event loop has
// reported ready.
struct RecordingApp {
  std::unique_ptr<framework::App> app;
  RecordingPlatform* platform = nullptr;
  std::shared_ptr<RecordedTray*> tray;
  std::shared_ptr<std::vector<std::uint8_t>> icon;  // the context's icon points into it

  RecordingWindow* main() const {
    return static_cast<RecordingWindow*>(app->get_webview_window("main"));
  }
};

inline RecordingApp recording_app(bool with_main = true,
                                  std::shared_ptr<std::vector<std::uint8_t>> icon = nullptr,
                                  std::optional<std::string> tray_error = std::nullopt,
                                  std::string package_name = "Vantori加速器") {
  auto context = std::make_unique<framework::AppContext>();
  if (with_main) {
    framework::WindowConfig main;
    main.label = "main";
    context->config.windows.push_back(main);
  }
  if (icon) context->default_icon = {*icon, 2, static_cast<int>(icon->size() / 8)};
  context->package.name = std::move(package_name);
  auto platform = std::make_unique<RecordingPlatform>();
  platform->tray_error = std::move(tray_error);
  RecordingApp made;
  made.platform = platform.get();
  made.tray = platform->last_tray;
  made.icon = icon;
  made.app = std::make_unique<framework::App>(std::move(context), framework::AppParts{},
                                              std::move(platform));
  run_until_ready(*made.app, {});
  return made;
}

}  // namespace vantori::testing
