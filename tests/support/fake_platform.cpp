/*
 * Same helpers over the simpler fake platform. recorded_reply sends answers through a
 * RecordingSink into a shared Answer without locking, fake_app always uses a FakePlatform, and
 * run_until_ready swallows only LoopEntered.
 */
#include "fake_platform.h"

namespace vantori::testing {

// The sink and the caller share the Answer, so the test reads what resolve or reject wrote.
std::pair<framework::Reply, std::shared_ptr<Answer>> recorded_reply() {
  auto answer = std::make_shared<Answer>();
  return {framework::Reply(std::make_shared<RecordingSink>(answer)), answer};
}

std::unique_ptr<framework::App> fake_app(framework::AppParts parts,
                                         std::unique_ptr<framework::AppContext> context) {
  if (!context) context = std::make_unique<framework::AppContext>();
  return std::make_unique<framework::App>(std::move(context), std::move(parts),
                                          std::make_unique<FakePlatform>());
}

void run_until_ready(framework::App& app, framework::RunEventHandler on_event) {
  try {
    app.run(std::move(on_event));
  } catch (const LoopEntered&) {
  }
}

}  // namespace vantori::testing
