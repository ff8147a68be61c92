#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "framework/runtime.h"
#include "result/result.h"

namespace vantori {

inline constexpr std::string_view kUdpCheckTimeout = "Timeout";
inline constexpr std::string_view kNoAddress = "could not resolve to any address";

// Sends "ping" from an IPv4 UDP socket to host:port within 5 seconds of starting the send:
// true when the datagram left the socket, false when the send failed, "Timeout" when it did
// not complete in time; binding, resolving and connecting fail with their own descriptions.
// Nothing is read back.
void udp_check(asio::io_context& context, std::string host, std::uint16_t port,
               std::function<void(Result<bool>)> done);

}  // namespace vantori
