/*
 * Exchanges raw datagrams with a UdpRelayStandIn, without the client, to check that its replies
 * agree with encode_packet and decode_packet. Each test starts a server with fixed-reply flags,
 * sends one encoded request over a plain IPv4 socket, and compares the single datagram that comes
 * back.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "fixtures.h"
#include "udp_protocol/udp_protocol.h"
#include "udp_relay_stand_in.h"

namespace vantori::udp_protocol {
namespace {

using testing::Bytes;
using testing::bytes_of;

// One request datagram to the stand-in and the one datagram that comes back.
Bytes exchange(std::uint16_t port, const Bytes& request) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  // Only a bound against a broken stand-in hanging the run.
  timeval bound{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&server),
           sizeof server);
  // 65536 bytes holds any UDP datagram, so a reply is never cut; on a timeout or error recv gives
  // -1 and the result is empty, which then fails in the caller.
  Bytes reply(65536);
  const auto received = ::recv(fd, reply.data(), reply.size(), 0);
  ::close(fd);
  reply.resize(received < 0 ? 0 : static_cast<std::size_t>(received));
  return reply;
}

TEST(StandInExchange, SpeaksTheSameDatagramsAsTheCodec) {
  const std::string response = R"({"status":200,"header":{},"body":"ok","error":""})";
  vantori::testing::UdpRelayStandIn stand_in({"--reply", "fixed", "--payload-text", response});
  ASSERT_NE(stand_in.port(), 0) << "the stand-in did not start";

  // A fresh id from the clock; the reply must echo it with the response type and the configured
  // payload unchanged.
  const auto id = generate_message_id();
  const auto reply =
      exchange(stand_in.port(), encode_packet({id, MSG_TYPE_REQUEST, bytes_of("{}")}));
  auto decoded = decode_packet(reply);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(*decoded, (UdpPacket{id, MSG_TYPE_RESPONSE, bytes_of(response)}));
}

TEST(StandInExchange, AnswersAServerErrorWithTheMarkerReversed) {
  vantori::testing::UdpRelayStandIn stand_in(
      {"--reply", "fixed", "--type", "99", "--payload-hex", "fffe"});
  ASSERT_NE(stand_in.port(), 0) << "the stand-in did not start";

  // A fixed id keeps the expected bytes the same on every run.
  const std::uint64_t id = 0x6553f10000000063ULL;
  const auto reply = exchange(stand_in.port(), encode_packet({id, MSG_TYPE_REQUEST, {}}));
  // The whole datagram is compared with what encode_packet makes for a server error, so the
  // reversed marker in the magic, the header fields and the non-UTF-8 payload must all match.
  EXPECT_EQ(reply, encode_packet({id, MSG_TYPE_SERVER_ERROR, Bytes{0xff, 0xfe}}));
}

}  // namespace
}  // namespace vantori::udp_protocol
