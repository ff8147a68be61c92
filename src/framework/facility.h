#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <string_view>

#include "framework/command.h"
#include "result/result.h"

namespace vantori::framework {

class App;
struct AppContext;

// One operation in a facility's table: the name the page calls it by, and what serves it.
template <class Serve>
struct Operation {
  std::string_view name;
  Serve serve;
};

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

 protected:
  // Serves the operation by the table's entry of that name, called with `state`, the call and
  // the app; an operation that no entry names is answered as Facility::handle answers it.
  template <class Serve, std::size_t N, class... State>
  void serve_operation(const std::array<Operation<Serve>, N>& operations,
                       std::string_view operation, CommandCall& call, App& app, State&... state) {
    auto found = std::find_if(operations.begin(), operations.end(),
                              [&](const auto& entry) { return entry.name == operation; });
    if (found == operations.end()) {
      Facility::handle(operation, call, app);
    } else {
      std::invoke(found->serve, state..., call, app);
    }
  }
};

}  // namespace vantori::framework
