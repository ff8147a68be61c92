#pragma once

// The application without a window, as the native tests drive it: a platform that records
// what is done to its windows and runs posted tasks at once, apps over it, and the record of
// a call's answer.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "framework/platform.h"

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
  // Answers at once: the script ran unless `script_fails`.
  void eval_checked(const std::string& script, std::function<void(bool ran)> ran) override {
    calls.push_back("eval checked " + script);
    if (eval_fails) throw framework::WindowError("no page");
    ran(!script_fails);
  }
  void reload() override {
    calls.push_back("reload");
    if (reload_fails) throw framework::WindowError("no page");
  }

  bool visible = true;
  bool show_fails = false;
  bool hide_fails = false;
  bool focus_fails = false;
  bool visibility_fails = false;
  bool eval_fails = false;
  bool script_fails = false;
  bool reload_fails = false;
  std::vector<std::string> calls;

 private:
  std::string label_;
};

// Thrown where the event loop would start waiting for events.
struct LoopEntered {};

// Runs posted tasks at once and makes RecordingWindows; entering the event loop reports ready
// once and then throws LoopEntered. Trays are left to the framework's default.
class FakePlatform : public framework::Platform {
 public:
  std::unique_ptr<framework::WebviewWindow> create_window(
      framework::App&, const framework::WindowConfig& config) override {
    return std::make_unique<RecordingWindow>(config.label);
  }
  void post(std::function<void()> task) override { task(); }
  [[noreturn]] void run_loop(std::function<void()> on_ready) override {
    on_ready();
    throw LoopEntered{};
  }
};

// A tray icon that only keeps what it was made from.
class RecordedTray : public framework::TrayIcon {
 public:
  explicit RecordedTray(framework::TrayIconSpec spec) : spec(std::move(spec)) {}
  const std::string& id() const override { return spec.id; }
  framework::TrayIconSpec spec;
};

// A FakePlatform with a notification area that makes RecordedTrays; `tray_error` makes the
// tray fail.
class TrayPlatform : public FakePlatform {
 public:
  std::unique_ptr<framework::TrayIcon> create_tray_icon(framework::TrayIconSpec spec) override {
    if (tray_error) throw framework::TrayError(*tray_error);
    auto tray = std::make_unique<RecordedTray>(std::move(spec));
    *last_tray = tray.get();
    return tray;
  }

  std::optional<std::string> tray_error;
  std::shared_ptr<RecordedTray*> last_tray = std::make_shared<RecordedTray*>(nullptr);
};

// What a call was answered with.
struct Answer {
  bool answered = false;
  bool resolved = false;
  std::string text;  // the result's JSON, or the error text

  framework::Json value() const { return framework::Json::parse(text); }
};

// Keeps the answer to one call, which may come from any thread.
class AnswerRecord : public framework::ReplySink {
 public:
  void resolve(std::string json) override { settle(true, std::move(json)); }
  void reject(std::string text) override { settle(false, std::move(text)); }

  // The answer as it stands: unanswered until it has come.
  Answer now() const;
  // The answer, once it has come; unanswered when it does not come within `patience`, which
  // only keeps a broken call from hanging the run.
  Answer wait(std::chrono::seconds patience = std::chrono::seconds(60)) const;

 private:
  void settle(bool resolved, std::string text);

  mutable std::mutex lock_;
  mutable std::condition_variable settled_;
  Answer answer_;
};

// A reply whose answer lands in the returned record.
std::pair<framework::Reply, std::shared_ptr<AnswerRecord>> recorded_reply();

// The app's own page in its window "main", the one source the bridge takes calls from.
inline const framework::CallSource kOwnPage{"main", "vantori://localhost/index.html"};

// A context whose one window is "main".
std::unique_ptr<framework::AppContext> context_with_main_window();

// An app over the platform (a FakePlatform unless one is given); no windows unless the context
// lists some.
std::unique_ptr<framework::App> fake_app(framework::AppParts parts,
                                         std::unique_ptr<framework::AppContext> context = nullptr,
                                         std::unique_ptr<FakePlatform> platform = nullptr);

// Runs the app up to the point where its event loop would wait.
void run_until_ready(framework::App& app, framework::RunEventHandler on_event);

// An app over a TrayPlatform, named as the manifest names the client, with the window "main"
// (unless `with_main` is false) and, when `icon` is given, that default window icon, two
// pixels wide; its event loop has reported ready.
struct RecordingApp {
  std::unique_ptr<framework::App> app;
  std::shared_ptr<RecordedTray*> tray;
  std::shared_ptr<std::vector<std::uint8_t>> icon;  // the context's icon points into it

  RecordingWindow* main() const {
    return static_cast<RecordingWindow*>(app->get_webview_window("main"));
  }
};

RecordingApp recording_app(bool with_main = true,
                           std::shared_ptr<std::vector<std::uint8_t>> icon = nullptr,
                           std::optional<std::string> tray_error = std::nullopt);

}  // namespace vantori::testing
