#pragma once

#include <asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <string>

#include "result/result.h"

namespace vantori::udp_client {

using UdpCheckOutcome = Result<bool>;

// Sends "ping" from an IPv4 UDP socket to host:port within 5 seconds of starting the send:
// true when the datagram left the socket, false when the send failed, "Timeout" when it did
// not complete in time; binding, resolving and connecting fail with their own descriptions.
// Nothing is read back. `done` runs on a thread that runs the context.
void udp_check(asio::io_context& context, std::string host, std::uint16_t port,
               std::function<void(UdpCheckOutcome)> done);

}  // namespace vantori::udp_client
