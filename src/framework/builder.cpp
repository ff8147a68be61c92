/*
 * Gathers the setup hook, facilities and command handler into AppParts, and requires that the
 * handler be set last. build prepares each facility against the context, opens the platform,
 * constructs the App and initializes the facilities, stopping at the first failure. An exception
 * thrown anywhere during assembly becomes a failure result.
 */
#include "framework/builder.h"

namespace vantori::framework {
namespace {

void require_no_handler_yet(const AppParts& parts, const char* setting) {
  // Once a handler is set, setup and facility throw; calling command_handler again just replaces
  // it.
  if (parts.command_handler) {
    throw BuilderMisuse(std::string(setting) + " after the command handler, which comes last");
  }
}

}  // namespace

Builder& Builder::setup(SetupHook hook) {
  require_no_handler_yet(parts_, "the setup hook");
  parts_.setup = std::move(hook);
  return *this;
}

Builder& Builder::facility(std::unique_ptr<Facility> facility) {
  require_no_handler_yet(parts_, "a facility");
  parts_.facilities.push_back(std::move(facility));
  return *this;
}

Builder& Builder::command_handler(CommandHandler handler) {
  parts_.command_handler = std::move(handler);
  return *this;
}

Result<std::unique_ptr<App>> Builder::build(std::unique_ptr<const AppContext> context) && {
  // The facilities and the platform answer what they expect with Results; anything thrown on
  // the way (the bridge key's random source, say) fails the build just the same.
  try {
    return assemble(std::move(context));
  } catch (const std::exception& error) {
    return failure(error.what());
  }
}

Result<std::unique_ptr<App>> Builder::assemble(std::unique_ptr<const AppContext> context) {
  for (const auto& facility : parts_.facilities) {
    auto prepared = facility->prepare(*context);
    if (!prepared) return failure(std::move(prepared).error());
  }
  auto platform = open_platform(*context);
  if (!platform) return failure(std::move(platform).error());
  // parts_ is moved into the App, which is why build requires an rvalue builder.
  auto app = std::make_unique<App>(std::move(context), std::move(parts_), std::move(*platform));
  auto initialized = app->initialize_facilities();
  if (!initialized) return failure(std::move(initialized).error());
  return app;
}

}  // namespace vantori::framework
