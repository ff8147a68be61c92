#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/facility.h"
#include "support/fake_app.h"

namespace vantori::testing {

// Starts the call as the bridge does once the authority has admitted it; the record gets the
// answer.
inline std::shared_ptr<AnswerRecord> start_call(framework::Facility& facility, framework::App& app,
                                                std::string_view operation,
                                                framework::Json args = framework::Json::object()) {
  auto [reply, record] = recorded_reply();
  framework::CommandCall call{
      "plugin:" + std::string(facility.name()) + "|" + std::string(operation), std::move(args),
      std::move(reply)};
  facility.handle(operation, call, app);
  return record;
}

// Calls the operation and waits for its answer.
inline Answer call_facility(framework::Facility& facility, framework::App& app,
                            std::string_view operation,
                            framework::Json args = framework::Json::object()) {
  return start_call(facility, app, operation, std::move(args))->wait();
}

}  // namespace vantori::testing
