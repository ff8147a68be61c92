#pragma once

#include <string>

namespace vantori {

// The address a backend request goes to. The test build may put the API's base address
// elsewhere, from VANTORI_API_BASE_URL in its environment, so that each test run gives its
// backend stand-in a port of its own; the release build keeps its build setting and reads no
// such variable. Chosen at link time, as the automation hook is.
std::string backend_address(std::string url);

}  // namespace vantori
