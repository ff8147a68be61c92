#pragma once

#include <asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <string>

#include "http_client/web_request.h"
#include "records/records.h"
#include "result/result.h"

namespace vantori::http_client {

// How long one relay call may take, the whole exchange with its body.
inline constexpr std::chrono::seconds kRelayTimeout{30};

// The answer of one relay call: the response, or one error text for the page.
using RelayOutcome = Result<records::HttpResponse>;

// Performs the request with its own client and a kRelayTimeout deadline over the whole
// exchange, body included, and hands the outcome to `done` on a thread that runs the context.
// A response of any status is an answer; only a request that cannot be made or completed is an
// error, a body beyond kMaxResponseBodyBytes included.
void send_http_request(asio::io_context& context, records::HttpRequest request,
                       std::function<void(RelayOutcome)> done);

// The request that the relay makes of the page's, its deadline counted from now; or the
// error text when it cannot be made.
Result<WebRequest> relay_request(const records::HttpRequest& request);

// The body of a GET to `url`, read whatever the status, decoded by its declared charset; no
// deadline. The error text is the client's own description.
void fetch_text(asio::io_context& context, std::string url,
                std::function<void(Result<std::string>)> done);

}  // namespace vantori::http_client
