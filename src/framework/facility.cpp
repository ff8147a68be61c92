/*
 * Rejects, by default, any operation a facility does not serve, naming both the facility and the
 * operation.
 */
#include "framework/facility.h"

namespace vantori::framework {

void Facility::handle(std::string_view operation, CommandCall& call, App&) {
  call.reply.reject("the facility " + std::string(name()) + " has no operation \"" +
                    std::string(operation) + "\"");
}

}  // namespace vantori::framework
