#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/facility.h"

namespace vantori::testing {

// A facility's answer to one call.
struct FacilityAnswer {
  bool answered = false;
  bool resolved = false;
  std::string text;  // the result's JSON, or the error text

  framework::Json value() const { return framework::Json::parse(text); }
};

// Keeps the answer, which may come from any thread, until the test takes it.
class WaitingSink : public framework::ReplySink {
 public:
  void resolve(std::string json) override { settle(true, std::move(json)); }
  void reject(std::string text) override { settle(false, std::move(text)); }

  // The answer, once it has come; unanswered when it does not come within `patience`, which
  // only keeps a broken facility from hanging the run.
  FacilityAnswer wait(std::chrono::seconds patience = std::chrono::seconds(60)) {
    std::unique_lock hold(lock_);
    settled_.wait_for(hold, patience, [&] { return answer_.answered; });
    return answer_;
  }

 private:
  void settle(bool resolved, std::string text) {
    std::lock_guard hold(lock_);
    answer_ = {true, resolved, std::move(text)};
    settled_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable settled_;
  FacilityAnswer answer_;
};

// Starts the call as the bridge does once the authority has admitted it; the sink gets the answer.
inline std::shared_ptr<WaitingSink> start_call(framework::Facility& facility, framework::App& app,
                                               std::string_view operation,
                                               framework::Json args = framework::Json::object()) {
  auto sink = std::make_shared<WaitingSink>();
  framework::CommandCall call{
      "plugin:" + std::string(facility.name()) + "|" + std::string(operation), std::move(args),
      framework::Reply(sink)};
  facility.handle(operation, call, app);
  return sink;
}

// Calls the operation and waits for its answer.
inline FacilityAnswer call_facility(framework::Facility& facility, framework::App& app,
                                    std::string_view operation,
                                    framework::Json args = framework::Json::object()) {
  return start_call(facility, app, operation, std::move(args))->wait();
}

}  // namespace vantori::testing
