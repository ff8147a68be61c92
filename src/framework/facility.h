#pragma once

#include <string_view>

#include "framework/command.h"
#include "result/result.h"

namespace vantori::framework {

class App;
struct AppContext;

// A framework facility that the page reaches as "plugin:<name>|<operation>", once the
// permission authority has granted the operation.
class Facility {
 public:
  virtual ~Facility() = default;
  virtual std::string_view name() const = 0;
  // Called first while the application is built, before the platform opens the display and
  // starts the web engine, in the order the facilities were added; on the thread that builds
  // the application, which becomes the main thread. A failure stops the build with its text.
  virtual Result<void> prepare(const AppContext&) { return {}; }
  // Called once the platform is open, in the same order, on the main thread. A failure stops
  // the build with its text.
  virtual Result<void> initialize(App&) { return {}; }
  // Called on the main thread for each granted call. An operation that waits (for a network,
  // a program or a desktop service) must not hold that thread: it hands the work to the
  // runtime or to the main loop's own watches and answers through the call's reply, which may
  // be given from any thread.
  virtual void handle(std::string_view operation, CommandCall& call, App& app);
};

}  // namespace vantori::framework
