#pragma once

#include <string>

#include "framework/facilities/process_runner.h"

namespace vantori::framework::facilities {

// Hands the address to the desktop's default handler; `done` gets the outcome on the calling
// thread's main context.
void open_with_default_handler(const std::string& uri, ProcessRunner::Done done);

}  // namespace vantori::framework::facilities
