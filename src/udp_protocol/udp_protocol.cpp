/*
 * Encodes and decodes relay datagrams and makes their message ids. A datagram is an 18-byte header
 * at fixed offsets, written big-endian by put_big_endian and read by get_big_endian, followed by
 * the raw payload. encode_packet gets its magic from packet_magic, which serializes the id and
 * hashes it with magic_of. decode_packet runs magic_of over the id bytes as they stand in the
 * datagram and compares the result with the stored magic. Ids combine clock seconds with a value
 * from a per-thread generator, which is the only state kept.
 */
#include "udp_protocol/udp_protocol.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <random>

#include "udp_protocol/udp_protocol_texts.h"

namespace vantori::udp_protocol {
namespace {

// Magic takes 4 bytes at 0, the id 8 at 4, the type 2 at 12 and the length 4 at 14, which ends at
// 18, the header length.
constexpr std::size_t kMagicOffset = 0;
constexpr std::size_t kIdOffset = 4;
constexpr std::size_t kTypeOffset = 12;
constexpr std::size_t kLengthOffset = 14;

template <class T>
void put_big_endian(std::uint8_t* out, T value) {
  // Writes from the last byte backwards: the uint16 0x0102 becomes out[0]=0x01, out[1]=0x02.
  for (std::size_t i = sizeof(T); i-- > 0;) {
    out[i] = static_cast<std::uint8_t>(value);
    value = static_cast<T>(value >> 8);
  }
}

template <class T>
T get_big_endian(const std::uint8_t* in) {
  T value = 0;
  // The first byte ends up most significant, mirroring put_big_endian.
  for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | in[i]);
  return value;
}

// The id bytes are taken as they stand in the datagram, so encoder and decoder hash the same
// eight bytes.
std::uint32_t magic_of(std::uint16_t message_type, const std::uint8_t* id_bytes,
                       DirectionMarker marker) {
  // Two marker bytes followed by the eight id bytes.
  std::array<std::uint8_t, 10> input{};
  // A request and a reply with the same id hash different inputs, because the static_assert keeps
  // the two marker bytes distinct.
  if (message_type == MSG_TYPE_REQUEST) {
    input[0] = marker.first;
    input[1] = marker.second;
  } else {
    input[0] = marker.second;
    input[1] = marker.first;
  }
  std::copy(id_bytes, id_bytes + 8, input.begin() + 2);
  // crc32 called with Z_NULL gives zlib's starting value, which seeds the real run over the 10
  // bytes.
  return static_cast<std::uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), input.data(), input.size()));
}

std::mt19937& thread_generator() {
  // Each thread seeds its own generator once, on first use, from eight random_device words, so
  // threads never share generator state.
  thread_local std::mt19937 generator = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(),
                       device(), device(), device(), device()};
    return std::mt19937(seed);
  }();
  return generator;
}

}  // namespace

std::uint32_t packet_magic(std::uint16_t message_type, std::uint64_t message_id,
                           DirectionMarker marker) {
  // The id is serialized exactly as encode_packet writes it, so decode hashes the same bytes.
  std::array<std::uint8_t, 8> id_bytes{};
  put_big_endian(id_bytes.data(), message_id);
  return magic_of(message_type, id_bytes.data(), marker);
}

std::vector<std::uint8_t> encode_packet(const UdpPacket& packet, DirectionMarker marker) {
  // Sized to hold the header and the payload.
  std::vector<std::uint8_t> datagram(PACKET_HEADER_LEN + packet.payload.size());
  std::uint8_t* out = datagram.data();
  put_big_endian(out + kMagicOffset, packet_magic(packet.message_type, packet.message_id, marker));
  put_big_endian(out + kIdOffset, packet.message_id);
  put_big_endian(out + kTypeOffset, packet.message_type);
  put_big_endian(out + kLengthOffset, static_cast<std::uint32_t>(packet.payload.size()));
  std::copy(packet.payload.begin(), packet.payload.end(), out + PACKET_HEADER_LEN);
  return datagram;
}

Result<UdpPacket> decode_packet(std::span<const std::uint8_t> datagram, DirectionMarker marker) {
  // Anything under 18 bytes fails before any field is read.
  if (datagram.size() < PACKET_HEADER_LEN) return failure(std::string(texts::kPacketTooShort));
  const std::uint8_t* in = datagram.data();
  // Compared in 64 bits so a declared length near 4 GiB cannot wrap.
  const std::uint64_t payload_len = get_big_endian<std::uint32_t>(in + kLengthOffset);
  // For example, a header declaring 10 payload bytes in a 25-byte datagram gives 18 + 10 = 28 >
  // 25, so the datagram is refused.
  if (PACKET_HEADER_LEN + payload_len > datagram.size()) {
    return failure(std::string(texts::kLengthMismatch));
  }
  // The type is read before the magic check because it selects the marker order.
  const auto message_type = get_big_endian<std::uint16_t>(in + kTypeOffset);
  if (magic_of(message_type, in + kIdOffset, marker) !=
      get_big_endian<std::uint32_t>(in + kMagicOffset)) {
    return failure(std::string(texts::kMagicMismatch));
  }
  const std::uint8_t* payload = in + PACKET_HEADER_LEN;
  // Only the declared payload bytes are copied, so trailing bytes are dropped.
  return UdpPacket{get_big_endian<std::uint64_t>(in + kIdOffset), message_type,
                   std::vector<std::uint8_t>(payload, payload + payload_len)};
}

std::uint64_t make_message_id(std::chrono::system_clock::time_point now, std::uint32_t random) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // A negative count is clamped to 0; the cast keeps the low 32 bits of larger counts.
  const auto high = static_cast<std::uint32_t>(seconds < 0 ? 0 : seconds);
  // With 3 seconds and random 7 the id is 0x0000000300000007.
  return (static_cast<std::uint64_t>(high) << 32) | random;
}

std::uint64_t generate_message_id() {
  const auto now = std::chrono::system_clock::now();
  // One draw of mt19937 already fits in 32 bits.
  return make_message_id(now, static_cast<std::uint32_t>(thread_generator()()));
}

}  // namespace vantori::udp_protocol
