#pragma once

#include <string_view>

#include "framework/command.h"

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
  // starts the web engine, in the order the facilities were added.
  virtual void prepare(const AppContext&) {}
  // Called once the platform is open, in the same order.
  virtual void initialize(App&) {}
  virtual void handle(std::string_view operation, CommandCall& call, App& app);
};

}  // namespace vantori::framework
