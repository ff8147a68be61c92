#pragma once

#include <string>
#include <string_view>

#include "result/result.h"

namespace vantori::http_client {

// The schemes an address may have.
enum class Schemes {
  // http and https; an address of any other scheme is read whole and then refused as an
  // unsupported protocol, the same clear refusal whatever the scheme
  web,
  // any that the HTTP library speaks (ftp and file among them); any other is no URL
  spoken,
};

// An absolute address, read by the HTTP library's own URL parser without guessing a scheme.
struct WebAddress {
  std::string url;     // as the HTTP library gets it
  std::string scheme;  // in lower case: "http" or "https" for Schemes::web
  std::string origin;  // scheme, lower-case host and port: what tells two sites apart
};

// The address, or the parser's bare reason why the text is none ("No host part in the URL"),
// for callers that word the refusal in their own texts.
Result<WebAddress> read_web_address(std::string_view text, Schemes schemes);

// An http or https address, or why it cannot be requested ("REASON for url (TEXT)").
Result<WebAddress> parse_web_address(std::string_view text);

}  // namespace vantori::http_client
