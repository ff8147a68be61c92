#pragma once

#include <asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http_client/web_address.h"
#include "result/result.h"

// One request to a web address with its redirects, as both the HTTP relay and the page's own
// fetches make it.
namespace vantori::http_client {

// The most a response body may hold; a longer one fails the request rather than fill memory.
// Far more than any backend answer, far less than a machine's memory.
inline constexpr std::size_t kMaxResponseBodyBytes = 16 * 1024 * 1024;

// Whether the text is an HTTP method token (RFC 9110 token characters, at least one); a header
// name is one too.
bool is_method_token(std::string_view method);

// Header lines as pairs of name and value, in their order.
using HeaderLines = std::vector<std::pair<std::string, std::string>>;

// One request of a chain: the first as asked for, then each redirect's.
struct Hop {
  WebAddress address;
  std::string method;
  HeaderLines headers;              // names as sent, in any case; values as sent
  std::optional<std::string> body;  // nothing: no request content
};

// The head of the response that ended the chain.
struct ResponseHead {
  long status = 0;
  std::string reason;  // the reason phrase as received, empty when there is none (HTTP/2)
  std::string url;     // the address of the last hop
  // In the order received: names in lower case, values without surrounding blanks, the
  // bytes as they came.
  HeaderLines lines;
  std::optional<std::string> content_type;
};

// The opening words of each kind of failure; the client's own description follows them.
struct FailureWords {
  std::string_view building_client;  // the first hop's client could not be set up
  std::string_view requesting;       // no final head arrived
  std::string_view reading_body;     // the final head arrived, its body did not
};

// Stops a request from any thread: the transfer in flight ends, and the connections it opened
// are cut at once, even while the request waits on a server that stays silent.
class RequestStop {
 public:
  RequestStop();
  ~RequestStop();

  void stop();
  bool stopped() const;

  // The connections of the transfers under this stop; the request core's own (request_stop.h).
  struct Connections;
  Connections& connections() { return *connections_; }

 private:
  std::unique_ptr<Connections> connections_;
};

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// What a request is and what its caller wants to hear while it runs.
struct WebRequest {
  Hop first;
  Deadline deadline{};  // over the whole chain, bodies included; nothing: no time limit
  FailureWords words{};
  // The final head, once, on a runtime thread before any of its body.
  std::function<void(const ResponseHead&)> on_head{};
  // Each piece of the final body, within kMaxResponseBodyBytes in all.
  std::function<void(std::string_view)> on_body{};
  std::shared_ptr<RequestStop> stop = std::make_shared<RequestStop>();
};

// Sends the first hop and follows up to nine redirects in a row the way a standard client
// does: 303 (for any method but HEAD), and 301 or 302 after a POST, go on as a GET without
// content; every other redirect keeps method and content. Only http and https are spoken.
// Each hop goes through the proxy of its own scheme, and credentials stay behind when a
// redirect leaves their site. The request's own framing headers are left out (the HTTP library
// frames the content), as are the library's own content type and "Expect"; a header with an
// empty value is sent empty. `done` runs once, on a thread that runs the context, with the
// final head or the failure's text.
void run_request(asio::io_context& context, WebRequest request,
                 std::function<void(Result<ResponseHead>)> done);

}  // namespace vantori::http_client
