#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include <asio/io_context.hpp>

#include "http_client/web_address.h"
#include "records/records.h"

namespace vantori::http_client {

// One request of a chain: the first as the page asked for it, then each redirect's.
struct Hop {
  WebAddress address;
  std::string method;
  std::map<std::string, std::string> headers;  // lower-case names, values as sent
  std::optional<std::string> body;             // nothing: no request content
};

// The response that ended the chain, its body still in the bytes received.
struct FinalResponse {
  long status = 0;
  records::HeaderMap header;  // names of visible ASCII in lower case, values of ASCII
  std::optional<std::string> content_type;
  std::string body;
};

// Why a chain failed, and how far it got.
struct ChainFailure {
  enum class Stage { building_client, requesting, reading_body };
  Stage stage = Stage::requesting;
  std::string cause;  // curl's kind of failure, the address and its detail
};

using ChainOutcome = std::variant<FinalResponse, ChainFailure>;
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Sends the hop and follows up to nine redirects in a row the way a standard client does: 303
// (for any method but HEAD), and 301 or 302 after a POST, go on as a GET without content;
// every other redirect keeps method and content. Each hop goes through the proxy of its own
// scheme, and credentials stay behind when a redirect leaves their site. The whole chain ends
// by `deadline` when there is one. `done` runs once, on a thread that runs the context.
void run_chain(asio::io_context& context, Hop first, Deadline deadline,
               std::function<void(ChainOutcome)> done);

}  // namespace vantori::http_client
