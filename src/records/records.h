#pragma once

// The two records that the relays carry, and their JSON forms.
//
// Four directions exist and no others:
//   HttpRequest  <- a parsed JSON value (a command argument)   read_http_request
//   HttpRequest  -> compact JSON bytes (a UDP request payload) serialize_http_request
//   HttpResponse <- JSON text (a UDP reply payload)            deserialize_http_response
//   HttpResponse -> compact JSON text (a command's result)     serialize_http_response
//
// Reading yields the record or one failure text; nothing partly read is ever handed on.
// Writing goes to memory and never fails. The library touches no window and no socket.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "result/result.h"

namespace vantori::records {

using Json = nlohmann::json;

// Header names to values. Names are compared byte for byte ("Content-Type" and
// "content-type" are two entries); the iteration order is unspecified, so nothing may depend
// on the order in which the members are written.
using HeaderMap = std::unordered_map<std::string, std::string>;

struct HttpRequest {
  std::string url;     // kept unchanged: not trimmed, not validated
  std::string method;  // kept unchanged; the relay that performs the request interprets it
  HeaderMap header;
  std::string body;  // empty when there is none

  bool operator==(const HttpRequest&) const = default;
};

struct HttpResponse {
  std::int32_t status = 0;
  HeaderMap header;
  std::string body;
  std::string error;  // carried, never interpreted

  bool operator==(const HttpResponse&) const = default;
};

// --- HttpRequest from a parsed JSON value (the command argument) -------------------------

// Reads the argument's value: an object goes to visit_http_request_map with its members in
// the order the object holds them, an array to visit_http_request_seq, anything else fails
// with "invalid type: {found}, expected struct HttpRequest". Failure texts carry no position:
// the value was parsed before it got here. The command bridge puts the text after its own
// invalid-argument prefix.
Result<HttpRequest> read_http_request(const Json& value);

// One member of a parsed object. A list of members can repeat a key, which a Json object
// cannot; that is why the map reader takes members and not a Json.
struct JsonMember {
  std::string_view key;
  const Json& value;
};

// Walks the members in order: keys other than "url", "method", "header" and "body" are
// skipped with their values; a field named twice fails with "duplicate field `{}`"; "url",
// "method" and "body" must be strings, "header" an object of strings; after the last member
// the first missing field, in field order, fails with "missing field `{}`".
Result<HttpRequest> visit_http_request_map(std::span<const JsonMember> members);

// Exactly four elements in field order, read from the first: fewer fail with
// "invalid length {count}, expected struct HttpRequest with 4 elements"; more, once the first
// four are read, with "invalid length {count}, expected fewer elements in array".
Result<HttpRequest> visit_http_request_seq(std::span<const Json> elements);

enum class HttpRequestField { url, method, header, body };

// Which field a member key names; exact and case-sensitive; nullopt for any other key.
std::optional<HttpRequestField> http_request_field_from_name(std::string_view key);

// "struct HttpRequest" and "struct HttpResponse".
std::string_view http_request_expecting();
std::string_view http_response_expecting();

// --- HttpResponse from JSON text (the UDP reply payload) ---------------------------------

// Reads one complete JSON text: an object with the keys "status", "header", "body" and
// "error" (others skipped, but still well-formed; a key twice fails), or an array of exactly
// those four in order. `status` must be an integer without fraction or exponent in the signed
// 32-bit range. In the header object a repeated name keeps its later value. White space may
// surround the value; anything else after it fails with "trailing characters".
//
// Every failure text ends with " at line {} column {}": lines count from 1 at each line
// feed, columns from 1 in characters (not bytes). The position is that of the character where
// the fault was found: the start of a value of the wrong type, the opening quote of a
// repeated key, the closing brace or bracket for a missing field or a short array, the first
// character after the value for trailing characters; at the end of the input, the place just
// after its last character.
//
// Strings must be UTF-8 (escapes included: a lone surrogate fails), so a record read here
// holds only valid UTF-8.
Result<HttpResponse> deserialize_http_response(std::string_view text);
// The same, from the bytes of a datagram payload.
Result<HttpResponse> deserialize_http_response(std::span<const std::uint8_t> payload);

// --- writing ------------------------------------------------------------------------------

// Compact JSON, members in field order, no white space anywhere. Strings are escaped as JSON
// requires and no further: \" \\ \b \t \n \f \r, \u00xx (lower-case hex) for the other
// characters below U+0020; everything else, "/", U+007F and non-ASCII included, is written
// as its bytes unchanged.

// Appends {"url":..,"method":..,"header":{..},"body":..} to the buffer.
void serialize_http_request(const HttpRequest& request, std::vector<std::uint8_t>& buffer);
void serialize_http_request(const HttpRequest& request, std::string& buffer);

// {"status":..,"header":{..},"body":..,"error":..}: the relay commands' result.
std::string serialize_http_response(const HttpResponse& response);

// Appends the `header` member as both writers need it: a leading comma (the header is never
// the first member), "header", a colon and the map as an object in its iteration order.
void serialize_header_field(std::string& out, const HeaderMap& header);

}  // namespace vantori::records
