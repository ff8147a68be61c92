#pragma once

#include <memory>
#include <stdexcept>

#include "framework/app.h"
#include "framework/peer.h"

namespace vantori::framework {

// Raised when the order of the builder's settings is broken.
class BuilderMisuse : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Collects the application's configuration: the setup hook, the facilities in the order they
// are added, and last the command handler; `build` consumes it.
class Builder {
 public:
  Builder& setup(SetupHook hook);
  Builder& facility(std::unique_ptr<Facility> facility);
  Builder& command_handler(CommandHandler handler);

  // Prepares the facilities in order, opens the platform and initializes the facilities in
  // order; fails with the cause when the application cannot be built, an exception thrown on
  // the way included.
  Result<std::unique_ptr<App>> build(std::unique_ptr<const AppContext> context) &&;

 private:
  template <class>
  friend struct testing::Peer;

  Result<std::unique_ptr<App>> assemble(std::unique_ptr<const AppContext> context);

  AppParts parts_;
};

}  // namespace vantori::framework
