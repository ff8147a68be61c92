/*
 * The release build sends the address on exactly as given.
 */
#include "main/backend_address.h"

namespace vantori {

std::string backend_address(std::string url) { return url; }

}  // namespace vantori
