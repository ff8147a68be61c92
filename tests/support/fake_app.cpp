/*
 * Builds apps over the fake platforms and records how calls are answered. AnswerRecord guards a
 * single Answer with a mutex and wakes waiters through a condition variable once resolve or reject
 * settles it. fake_app fills in a default context and platform, and run_until_ready runs the app
 * until run_loop has called on_ready and thrown LoopEntered. recording_app chains these over a
 * TrayPlatform and returns the pieces a test inspects.
 */
#include "support/fake_app.h"

namespace vantori::testing {

// Copies under the lock so the caller gets a consistent snapshot even while another thread settles
// it.
Answer AnswerRecord::now() const {
  std::lock_guard hold(lock_);
  return answer_;
}

// The predicate covers an answer that came before the wait and spurious wakeups; on timeout the
// copy still has answered false.
Answer AnswerRecord::wait(std::chrono::seconds patience) const {
  std::unique_lock hold(lock_);
  settled_.wait_for(hold, patience, [&] { return answer_.answered; });
  return answer_;
}

// A later settle overwrites an earlier answer; every waiter is woken.
void AnswerRecord::settle(bool resolved, std::string text) {
  std::lock_guard hold(lock_);
  answer_ = {true, resolved, std::move(text)};
  settled_.notify_all();
}

// The Reply and the caller share the record, so it lives as long as either holds it.
std::pair<framework::Reply, std::shared_ptr<AnswerRecord>> recorded_reply() {
  auto record = std::make_shared<AnswerRecord>();
  return {framework::Reply(record), record};
}

std::unique_ptr<framework::AppContext> context_with_main_window() {
  auto context = std::make_unique<framework::AppContext>();
  framework::WindowConfig main;
  main.label = "main";
  context->config.windows.push_back(main);
  return context;
}

std::unique_ptr<framework::App> fake_app(framework::AppParts parts,
                                         std::unique_ptr<framework::AppContext> context,
                                         std::unique_ptr<FakePlatform> platform) {
  if (!context) context = std::make_unique<framework::AppContext>();
  if (!platform) platform = std::make_unique<FakePlatform>();
  return std::make_unique<framework::App>(std::move(context), std::move(parts),
                                          std::move(platform));
}

// Only LoopEntered is swallowed, so the call returns normally after on_ready; any other exception
// propagates.
void run_until_ready(framework::App& app, framework::RunEventHandler on_event) {
  try {
    app.run(std::move(on_event));
  } catch (const LoopEntered&) {
  }
}

RecordingApp recording_app(bool with_main, std::shared_ptr<std::vector<std::uint8_t>> icon,
                           std::optional<std::string> tray_error) {
  auto context = with_main ? context_with_main_window() : std::make_unique<framework::AppContext>();
  // Width is 2, so height is size / 8; e.g. 32 bytes give height 4. made.icon keeps the vector the
  // context points into.
  if (icon) context->default_icon = {*icon, 2, static_cast<int>(icon->size() / 8)};
  context->package.name = "Vantori加速器";
  auto platform = std::make_unique<TrayPlatform>();
  platform->tray_error = std::move(tray_error);
  RecordingApp made;
  // Taken before the platform moves into the app; the shared slot shows any tray made later.
  made.tray = platform->last_tray;
  made.icon = std::move(icon);
  made.app = fake_app({}, std::move(context), std::move(platform));
  run_until_ready(*made.app, {});
  return made;
}

}  // namespace vantori::testing
