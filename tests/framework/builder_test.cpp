// The build's steps: facilities prepared in order, then initialized in order, the first
// failure (or exception) stopping the rest with its cause.
#include "framework/builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fake_app.h"

namespace vantori {
namespace {

using Steps = std::vector<std::string>;

// A facility that notes each build step it takes, and fails the steps it is told to.
class StepFacility : public framework::Facility {
 public:
  // Each member that is set makes that step fail with its text; an unset member lets the step
  // succeed.
  struct Refusals {
    std::optional<std::string> prepare;
    std::optional<std::string> initialize;
  };

  StepFacility(std::string name, std::shared_ptr<Steps> steps, Refusals refusals = {})
      : name_(std::move(name)), steps_(std::move(steps)), refusals_(std::move(refusals)) {}

  std::string_view name() const override { return name_; }
  Result<void> prepare(const framework::AppContext&) override {
    return take("prepare", refusals_.prepare);
  }
  Result<void> initialize(framework::App&) override {
    return take("initialize", refusals_.initialize);
  }

 private:
  // The step is noted before the refusal is checked, so a failing facility still shows up in the
  // steps.
  Result<void> take(const std::string& step, const std::optional<std::string>& refusal) {
    steps_->push_back(step + " " + name_);
    if (refusal) return failure(*refusal);
    return {};
  }

  std::string name_;
  // Shared with the test, which reads the order of the steps after the build.
  std::shared_ptr<Steps> steps_;
  Refusals refusals_;
};

TEST(Builder, AFacilityThatCannotBePreparedStopsTheBuildWithItsCause) {
  auto steps = std::make_shared<Steps>();
  framework::Builder builder;
  builder.facility(std::make_unique<StepFacility>("first", steps))
      .facility(std::make_unique<StepFacility>(
          "guard", steps, StepFacility::Refusals{"the guard cannot be set up", std::nullopt}))
      .facility(std::make_unique<StepFacility>("last", steps));
  // build consumes the builder, so it is called on an rvalue.
  auto built = std::move(builder).build(std::make_unique<framework::AppContext>());
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error(), "the guard cannot be set up");
  // Preparation stops at the first failure: last is never prepared and no facility is initialized.
  EXPECT_EQ(*steps, (Steps{"prepare first", "prepare guard"}));
}

// A facility whose preparation throws, as a failing random source would.
class ThrowingFacility : public framework::Facility {
 public:
  // Throws instead of returning a failure, so the builder's handling of exceptions is exercised.
  std::string_view name() const override { return "throwing"; }
  Result<void> prepare(const framework::AppContext&) override {
    throw std::runtime_error("random_device could not be read");
  }
};

TEST(Builder, AnExceptionWhileBuildingFailsTheBuildWithItsText) {
  framework::Builder builder;
  builder.facility(std::make_unique<ThrowingFacility>());
  auto built = std::move(builder).build(std::make_unique<framework::AppContext>());
  ASSERT_FALSE(built.ok());
  // The build's error is the exception's what() text.
  EXPECT_EQ(built.error(), "random_device could not be read");
}

TEST(App, AFacilityThatCannotBeInitializedStopsTheRestWithItsCause) {
  auto steps = std::make_shared<Steps>();
  framework::AppParts parts;
  // The facilities are initialized in the order they are pushed here.
  parts.facilities.push_back(std::make_unique<StepFacility>("first", steps));
  parts.facilities.push_back(std::make_unique<StepFacility>(
      "guard", steps, StepFacility::Refusals{std::nullopt, "cannot listen"}));
  parts.facilities.push_back(std::make_unique<StepFacility>("last", steps));
  // fake_app does not prepare these facilities, since the expected steps hold only initialize
  // entries.
  auto app = testing::fake_app(std::move(parts));
  auto initialized = app->initialize_facilities();
  ASSERT_FALSE(initialized.ok());
  EXPECT_EQ(initialized.error(), "cannot listen");
  // last is never initialized once guard fails.
  EXPECT_EQ(*steps, (Steps{"initialize first", "initialize guard"}));
}

}  // namespace
}  // namespace vantori
