#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/records.h"
#include "result/result.h"

namespace vantori::udp_client {

inline constexpr long UDP_TIMEOUT_SECS = 5;
inline constexpr std::size_t UDP_RECV_BUFFER_SIZE = 8192;

using UdpOutcome = Result<records::HttpResponse>;

// Sends the request to the relay server at `server_address` ("a.b.c.d:port" or "[v6]:port",
// never a host name) as one datagram and hands the reply's HttpResponse, or one error text, to
// `done` on a thread that runs the context. Only a datagram from that address is taken as the
// reply; the wait lasts 5 seconds. Progress lines go to standard output.
void send_udp_request(asio::io_context& context, std::string server_address,
                      records::HttpRequest request, std::function<void(UdpOutcome)> done);

// A literal socket address: dotted-decimal IPv4 or a bracketed IPv6 address, a colon, a port.
std::optional<asio::ip::udp::endpoint> parse_socket_address(std::string_view text);

// "%Y-%m-%d %H:%M:%S.mmm UTC", milliseconds truncated.
std::string format_utc(std::chrono::system_clock::time_point time);

// "响应消息ID不匹配: 期望 0x…, 收到 0x…" with 16 upper-case hex digits each.
std::string id_mismatch_text(std::uint64_t sent, std::uint64_t received);

}  // namespace vantori::udp_client
