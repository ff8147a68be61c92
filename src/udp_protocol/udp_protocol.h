#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "result/result.h"

// The relay datagram: an 18-byte big-endian header (magic, message id, type, payload length)
// followed by the payload. The magic is the CRC-32 of the two direction-marker bytes and the
// id, so it ties a datagram to this protocol, to its id and to its direction, and to nothing
// else: payload, payload length and the type beyond "request or not" are unprotected.
namespace vantori::udp_protocol {

inline constexpr std::size_t PACKET_HEADER_LEN = 18;

inline constexpr std::uint16_t MSG_TYPE_REQUEST = 1;
inline constexpr std::uint16_t MSG_TYPE_RESPONSE = 2;
inline constexpr std::uint16_t MSG_TYPE_SERVER_ERROR = 99;

// The two marker bytes shared with the relay server. A request's magic input starts with
// first, second; every other type's with second, first.
struct DirectionMarker {
  std::uint8_t first;
  std::uint8_t second;
};

// Set by the build (VANTORI_UDP_MARKER), which hands the same bytes to the relay stand-in.
inline constexpr DirectionMarker kDirectionMarker{VANTORI_UDP_MARKER_FIRST,
                                                  VANTORI_UDP_MARKER_SECOND};
static_assert(kDirectionMarker.first != kDirectionMarker.second,
              "the two marker bytes must differ");

struct UdpPacket {
  std::uint64_t message_id = 0;
  std::uint16_t message_type = 0;
  std::vector<std::uint8_t> payload;

  bool operator==(const UdpPacket&) const = default;
};

// CRC-32 (zlib's) of the 10-byte magic input: the marker in the order that the type selects,
// then the id in big-endian order.
std::uint32_t packet_magic(std::uint16_t message_type, std::uint64_t message_id,
                           DirectionMarker marker = kDirectionMarker);

// Exactly PACKET_HEADER_LEN + payload size bytes. Only the low 32 bits of the payload's length
// are written; callers keep payloads below 4 GiB.
std::vector<std::uint8_t> encode_packet(const UdpPacket& packet,
                                        DirectionMarker marker = kDirectionMarker);

// The packet, owning a copy of its payload, or one of the texts in udp_protocol_texts.h:
// too short, then declared length overrunning the datagram, then magic mismatch, checked in
// that order. Bytes after the declared payload are ignored.
Result<UdpPacket> decode_packet(std::span<const std::uint8_t> datagram,
                                DirectionMarker marker = kDirectionMarker);

// A new id: the UTC seconds since 1970 (low 32 bits) in the high half, a random value from a
// per-thread generator in the low half.
std::uint64_t generate_message_id();

// The id that generate_message_id makes at `now` with `random` as its low half. A clock before
// 1970 counts as 0 seconds.
std::uint64_t make_message_id(std::chrono::system_clock::time_point now, std::uint32_t random);

}  // namespace vantori::udp_protocol
