#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

// The head of a request a proxy client sends: a CONNECT to open a tunnel, or a plain HTTP
// request with an absolute "http://" address to forward.
namespace vantori::radazaz {

// The longest head read from a client; a longer one is refused.
inline constexpr std::size_t kMaxHeadSize = 64 * 1024;
inline constexpr std::string_view kHeadEnd = "\r\n\r\n";

struct Destination {
  std::string host;  // lower case; an IPv6 address without its brackets
  std::uint16_t port = 0;
};

struct ProxyRequest {
  enum class Kind { tunnel, forward };
  Kind kind = Kind::tunnel;
  Destination destination;
  // forward: the head to send to the destination, its request line in origin form, its Host
  // the address's authority, the hop-by-hop fields dropped and "Connection: close" added, so
  // the exchange is one request and one response.
  std::string upstream_head;
};

// The HTTP status to answer a head that cannot be served with.
struct RequestError {
  int status = 400;
};

// `head` runs up to and including the blank line that ends it.
std::variant<ProxyRequest, RequestError> parse_request_head(std::string_view head);

}  // namespace vantori::radazaz
