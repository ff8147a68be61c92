#pragma once

#include <string>
#include <string_view>

#include "result/result.h"

namespace vantori::http_client {

// An absolute http or https address, read by curl's URL parser without guessing a scheme.
struct WebAddress {
  std::string url;     // as it goes to curl
  std::string scheme;  // "http" or "https"
  std::string origin;  // scheme, lower-case host and port: what tells two sites apart
};

// The address, or why it cannot be requested ("... for url (TEXT)").
Result<WebAddress> parse_web_address(std::string_view text);

}  // namespace vantori::http_client
