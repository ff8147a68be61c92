#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/platform.h"

namespace vantori::testing {

// A window that records what was done to it.
class FakeWindow : public framework::WebviewWindow {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  void show() override { visible = true; }
  void hide() override {
    if (hide_fails) throw framework::WindowError("hiding is refused");
    visible = false;
  }
  void set_focus() override {}
  bool is_visible() const override { return visible; }
  void eval(const std::string& script) override { scripts.push_back(script); }

  bool visible = true;
  bool hide_fails = false;
  std::vector<std::string> scripts;

 private:
  std::string label_;
};

// Thrown where the event loop would start waiting for events.
struct LoopEntered {};

// Runs posted tasks at once and creates FakeWindows; entering the event loop reports ready
// once and then throws LoopEntered.
class FakePlatform : public framework::Platform {
 public:
  std::unique_ptr<framework::WebviewWindow> create_window(framework::App&,
                                                          const framework::WindowConfig& config)
      override {
    return std::make_unique<FakeWindow>(config.label);
  }
  void post(std::function<void()> task) override { task(); }
  [[noreturn]] void run_loop(std::function<void()> on_ready) override {
    on_ready();
    throw LoopEntered{};
  }
};

// What a page call was answered with.
struct Answer {
  bool answered = false;
  bool resolved = false;
  std::string text;  // the result's JSON, or the error text
};

class RecordingSink : public framework::ReplySink {
 public:
  explicit RecordingSink(std::shared_ptr<Answer> answer) : answer_(std::move(answer)) {}
  void resolve(std::string json) override { *answer_ = {true, true, std::move(json)}; }
  void reject(std::string text) override { *answer_ = {true, false, std::move(text)}; }

 private:
  std::shared_ptr<Answer> answer_;
};

// A reply whose answer lands in the returned record.
std::pair<framework::Reply, std::shared_ptr<Answer>> recorded_reply();

// An app over the fake platform; no windows unless the context lists some.
std::unique_ptr<framework::App> fake_app(framework::AppParts parts,
                                         std::unique_ptr<framework::AppContext> context = nullptr);

// Runs the app up to the point where its event loop would wait.
void run_until_ready(framework::App& app, framework::RunEventHandler on_event);

}  // namespace vantori::testing
