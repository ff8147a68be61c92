#pragma once

#include <functional>
#include <string>
#include <variant>

#include <asio/io_context.hpp>

#include "records/records.h"

namespace vantori::http_client {

inline constexpr long HTTP_TIMEOUT_SECS = 30;
// The most a response body may hold; a longer one fails the call rather than fill memory. Far
// more than any backend answer, far less than a machine's memory.
inline constexpr std::size_t kMaxResponseBodyBytes = 16 * 1024 * 1024;

// The answer of one relay call: the response, or one error text for the page.
using RelayOutcome = std::variant<records::HttpResponse, std::string>;

// Performs the request with its own client and a 30-second deadline over the whole exchange,
// body included, and hands the outcome to `done` on a thread that runs the context. A response
// of any status is an answer; only a request that cannot be made or completed is an error, a
// body beyond kMaxResponseBodyBytes included.
void send_http_request(asio::io_context& context, records::HttpRequest request,
                       std::function<void(RelayOutcome)> done);

// The body of a GET to `url`, read whatever the status, decoded by its declared charset; no
// deadline. The error text is the client's own description.
void fetch_text(asio::io_context& context, std::string url,
                std::function<void(std::variant<std::string, std::string>)> done);

// Whether the text is an HTTP method token (RFC 9110 token characters, at least one).
bool is_method_token(std::string_view method);

}  // namespace vantori::http_client
