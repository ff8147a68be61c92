/*
 * Checks encode_packet and decode_packet against fixture bytes, full round trips and hand-altered
 * datagrams. The tests rely on this layout: a 4-byte magic, an 8-byte id, a 2-byte type and a
 * 4-byte payload length, all big-endian, then the payload. decode_packet checks the minimum length
 * first, then the declared length, then the magic, which packet_magic builds from the direction
 * marker, the id and whether the type is the request type. decoded and failure wrap decode_packet,
 * so each test can compare either a packet or the decoder's error text.
 */
#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"
#include "udp_protocol/udp_protocol.h"
#include "udp_protocol/udp_protocol_texts.h"

namespace vantori::udp_protocol {
namespace {

using testing::Bytes;
using testing::bytes_of;
using testing::from_hex;

constexpr std::uint64_t kId = 0x6553F10089ABCDEFULL;

// The decoded packet, or a test failure that shows the decoder's text.
UdpPacket decoded(const Bytes& datagram) {
  auto result = decode_packet(datagram);
  if (!result) {
    ADD_FAILURE() << "decoding failed: " << result.error();
    // An empty packet makes the caller's comparison fail as well, but the loop goes on to its next
    // case.
    return {};
  }
  return std::move(result).value();
}

// Gives the error text, or a fixed text when decoding succeeds, so one EXPECT_EQ against an error
// constant catches both wrong outcomes.
std::string failure(const Bytes& datagram, DirectionMarker marker = kDirectionMarker) {
  auto result = decode_packet(datagram, marker);
  if (result) return "(decoded)";
  return result.error();
}

// Reads bytes 14 to 17 as a big-endian length without the decoder, so the encoder's field is
// checked on its own.
std::uint32_t payload_len_field(const Bytes& datagram) {
  return (std::uint32_t{datagram[14]} << 24) | (std::uint32_t{datagram[15]} << 16) |
         (std::uint32_t{datagram[16]} << 8) | datagram[17];
}

TEST(Codec, MatchesTheFixtureBytesBothWays) {
  // The fixture file brings its own marker, and both directions use it, so these checks do not
  // depend on the marker of this build.
  const auto fixtures = testing::load_fixtures();
  ASSERT_FALSE(fixtures.datagrams.empty());
  for (const auto& fixture : fixtures.datagrams) {
    SCOPED_TRACE(fixture.name);
    EXPECT_EQ(encode_packet(fixture.packet, fixtures.marker), fixture.datagram);
    auto result = decode_packet(fixture.datagram, fixtures.marker);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, fixture.packet);
  }
}

TEST(Codec, UsesTheMarkerThatTheBuildSets) {
  // UDP_MARKER_HEX is set by the build; the default marker of both functions must equal its first
  // two bytes.
  const Bytes marker = from_hex(UDP_MARKER_HEX);
  EXPECT_EQ(kDirectionMarker.first, marker.at(0));
  EXPECT_EQ(kDirectionMarker.second, marker.at(1));
  const UdpPacket packet{kId, MSG_TYPE_REQUEST, bytes_of("{}")};
  EXPECT_EQ(encode_packet(packet), encode_packet(packet, {marker[0], marker[1]}));
}

TEST(Codec, EmptyPayloadIsExactlyTheHeader) {
  const auto datagram = encode_packet({kId, MSG_TYPE_RESPONSE, {}});
  // With no payload the datagram is the header alone and the length field holds 0.
  ASSERT_EQ(datagram.size(), PACKET_HEADER_LEN);
  EXPECT_EQ(payload_len_field(datagram), 0u);
  EXPECT_EQ(decoded(datagram), (UdpPacket{kId, MSG_TYPE_RESPONSE, {}}));
}

TEST(Codec, RoundTripsEveryKindOfPacket) {
  // The payload fills a datagram of exactly 8192 bytes; i * 7 runs through every byte value within
  // 256 steps, as 7 is odd.
  Bytes binary(8192 - PACKET_HEADER_LEN);
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<std::uint8_t>(i * 7);
  const Bytes payloads[] = {{},
                            bytes_of("x"),
                            Bytes{0, 0xff, 0, 0x80},
                            binary,
                            bytes_of(R"({"status":200,"header":{},"body":"","error":""})")};
  // Besides the known types, edge and unassigned values: the codec must carry any 16-bit type
  // unchanged.
  const std::uint16_t types[] = {0, 1, 2, 3, 98, 99, 100, 0x0100, 0x7fff, 0xfffe, 0xffff};
  const std::uint64_t ids[] = {0, 1, kId, 0xffffffff00000000ULL, ~0ULL};
  for (auto type : types) {
    for (auto id : ids) {
      for (const auto& payload : payloads) {
        SCOPED_TRACE(::testing::Message()
                     << "type " << type << " id " << id << " payload " << payload.size());
        const UdpPacket packet{id, type, payload};
        const auto datagram = encode_packet(packet);
        ASSERT_EQ(datagram.size(), PACKET_HEADER_LEN + payload.size());
        EXPECT_EQ(payload_len_field(datagram), payload.size());
        EXPECT_EQ(decoded(datagram), packet);
      }
    }
  }
}

TEST(Codec, WritesTheHeaderBigEndian) {
  // A distinct value in every header byte makes any misplaced or swapped byte show; 0x0c0d zero
  // bytes of payload give a length field ending 0x0c 0x0d.
  const auto datagram = encode_packet({0x0102030405060708ULL, 0x0a0b, Bytes(0x0c0d, 0)});
  EXPECT_EQ(Bytes(datagram.begin() + 4, datagram.begin() + 18),
            (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0x0a, 0x0b, 0, 0, 0x0c, 0x0d}));
  // The magic is not written out; it is recomputed with packet_magic and compared as four
  // big-endian bytes.
  const std::uint32_t magic = packet_magic(0x0a0b, 0x0102030405060708ULL);
  EXPECT_EQ(Bytes(datagram.begin(), datagram.begin() + 4),
            (Bytes{static_cast<std::uint8_t>(magic >> 24), static_cast<std::uint8_t>(magic >> 16),
                   static_cast<std::uint8_t>(magic >> 8), static_cast<std::uint8_t>(magic)}));
}

TEST(Codec, ShortDatagramsFailWhateverTheyHold) {
  const auto valid = encode_packet({kId, MSG_TYPE_RESPONSE, {}});
  const Bytes cases[] = {
      {}, Bytes(1, 0), Bytes(17, 0), Bytes(17, 0xff), Bytes(valid.begin(), valid.begin() + 17)};
  for (const auto& datagram : cases) {
    EXPECT_EQ(failure(datagram), texts::kPacketTooShort) << datagram.size() << " bytes";
  }
}

TEST(Codec, DeclaredLengthMustFitAndExtraBytesAreIgnored) {
  const Bytes payload = bytes_of("0123456789");
  auto datagram = encode_packet({kId, MSG_TYPE_RESPONSE, payload});

  // One byte fewer than the 10 the header declares fails the length check.
  Bytes nine(datagram.begin(), datagram.end() - 1);
  EXPECT_EQ(failure(nine), texts::kLengthMismatch);

  // Two extra bytes after the payload are ignored; the packet keeps exactly the declared 10.
  Bytes twelve = datagram;
  twelve.push_back('A');
  twelve.push_back('B');
  EXPECT_EQ(decoded(twelve), (UdpPacket{kId, MSG_TYPE_RESPONSE, payload}));

  // A length near 4 GiB must not wrap around when added to the header length.
  Bytes huge = datagram;
  // All four length bytes set to 0xff declare 4294967295 bytes, far more than follow.
  huge[14] = huge[15] = huge[16] = huge[17] = 0xff;
  EXPECT_EQ(failure(huge), texts::kLengthMismatch);
}

TEST(Codec, LengthChecksComeBeforeTheMagicCheck) {
  auto datagram = encode_packet({kId, MSG_TYPE_RESPONSE, bytes_of("0123456789")});
  // Flipping byte 0 spoils only the magic; the assertion confirms that before the cut variants
  // show that the length errors are reported first.
  datagram[0] ^= 0xff;
  ASSERT_EQ(failure(datagram), texts::kMagicMismatch);
  EXPECT_EQ(failure(Bytes(datagram.begin(), datagram.begin() + 17)), texts::kPacketTooShort);
  EXPECT_EQ(failure(Bytes(datagram.begin(), datagram.end() - 1)), texts::kLengthMismatch);
}

TEST(Codec, AnyChangeToTheMagicOrTheIdBreaksTheMagic) {
  for (auto type : {MSG_TYPE_REQUEST, MSG_TYPE_RESPONSE, MSG_TYPE_SERVER_ERROR}) {
    const auto datagram = encode_packet({kId, type, bytes_of("{}")});
    // Bytes 0 to 11 are the magic and the id; a one-bit flip at either end and a whole-byte flip
    // must each be caught, for three types.
    for (std::size_t offset = 0; offset < 12; ++offset) {
      for (std::uint8_t flip : {0x01, 0x80, 0xff}) {
        Bytes changed = datagram;
        changed[offset] ^= flip;
        EXPECT_EQ(failure(changed), texts::kMagicMismatch)
            << "type " << type << ", byte " << offset << " ^ " << int{flip};
      }
    }
  }
}

// The magic covers of the type only whether it is a request.
TEST(Codec, TypeChangesBreakTheMagicOnlyAcrossTheRequestBoundary) {
  struct Case {
    std::uint16_t from, to;
    bool stays_valid;
  };
  // 0x0101 and 0x0100 differ from 1 in one byte each and still land on the expected side, so the
  // request test uses the whole 16-bit value.
  const Case cases[] = {
      {1, 2, false},  {1, 99, false},     {1, 0, false},     {1, 0x0101, false}, {2, 1, false},
      {99, 1, false}, {0xffff, 1, false}, {0, 1, false},     {2, 99, true},      {99, 2, true},
      {2, 0, true},   {2, 0xffff, true},  {7, 0x0100, true}, {0, 2, true},
  };
  for (const auto& c : cases) {
    auto datagram = encode_packet({kId, c.from, bytes_of("payload")});
    // Writes the new type big-endian over bytes 12 and 13, leaving the magic as computed for the
    // old type.
    datagram[12] = static_cast<std::uint8_t>(c.to >> 8);
    datagram[13] = static_cast<std::uint8_t>(c.to);
    if (c.stays_valid) {
      EXPECT_EQ(decoded(datagram), (UdpPacket{kId, c.to, bytes_of("payload")}))
          << c.from << " -> " << c.to;
    } else {
      EXPECT_EQ(failure(datagram), texts::kMagicMismatch) << c.from << " -> " << c.to;
    }
  }
}

TEST(Codec, PayloadAndItsLengthAreNotCoveredByTheMagic) {
  for (auto type : {MSG_TYPE_REQUEST, MSG_TYPE_RESPONSE}) {
    const auto datagram = encode_packet({kId, type, bytes_of("0123456789")});

    Bytes other_payload = datagram;
    // Byte 18 is the first payload byte; with it and the last byte changed the packet still
    // decodes, holding the changed bytes.
    other_payload[18] = 'x';
    other_payload.back() = 0xff;
    EXPECT_EQ(decoded(other_payload).payload, bytes_of("x12345678\xff"));

    Bytes shorter = datagram;  // declares 4 of the 10 bytes that follow
    // Byte 17 is the low byte of the length: 10 becomes 4, and the six bytes after the first four
    // are ignored.
    shorter[17] = 4;
    EXPECT_EQ(decoded(shorter), (UdpPacket{kId, type, bytes_of("0123")}));
  }
}

TEST(Codec, TheDirectionOrderAndTheMarkerBytesBothCount) {
  const Bytes payload = bytes_of("{}");
  const DirectionMarker swapped{kDirectionMarker.second, kDirectionMarker.first};
  const DirectionMarker other{static_cast<std::uint8_t>(kDirectionMarker.first ^ 0x10),
                              kDirectionMarker.second};
  for (auto type : {MSG_TYPE_REQUEST, MSG_TYPE_RESPONSE}) {
    const auto datagram = encode_packet({kId, type, payload});
    EXPECT_EQ(failure(datagram, swapped), texts::kMagicMismatch) << type;
    EXPECT_EQ(failure(datagram, other), texts::kMagicMismatch) << type;
    // Encoding with the swapped marker and decoding with the default fails too, so the mismatch is
    // caught in both directions.
    EXPECT_EQ(failure(encode_packet({kId, type, payload}, swapped)), texts::kMagicMismatch);
  }
  // A request's magic input is the marker in order; every other type's is the marker reversed.
  EXPECT_EQ(packet_magic(MSG_TYPE_REQUEST, kId, swapped), packet_magic(MSG_TYPE_RESPONSE, kId));
  // Since a server error's magic takes the marker reversed, passing the swapped marker makes it
  // equal a request's magic under the default marker.
  EXPECT_EQ(packet_magic(MSG_TYPE_SERVER_ERROR, kId, swapped), packet_magic(MSG_TYPE_REQUEST, kId));
}

}  // namespace
}  // namespace vantori::udp_protocol
