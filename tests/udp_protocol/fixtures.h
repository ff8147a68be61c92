/*
 * Reads the shared fixture file into packets paired with their expected datagrams, and offers the
 * hex and text helpers that the codec tests use.
 */
#pragma once

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "udp_protocol/udp_protocol.h"

// Datagrams whose bytes were worked out apart from this code; the relay stand-in's tests check
// the same file.
namespace vantori::udp_protocol::testing {

using Bytes = std::vector<std::uint8_t>;

// Throws on an odd length; each pair of characters is read as one byte, and an empty string gives
// no bytes.
inline Bytes from_hex(const std::string& hex) {
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex length");
  Bytes bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// One named case: the packet and the exact datagram it must encode to and decode from.
struct Fixture {
  std::string name;
  UdpPacket packet;
  Bytes datagram;
};

struct Fixtures {
  DirectionMarker marker;
  std::vector<Fixture> datagrams;
};

// Any missing key, a marker shorter than two bytes or an unreadable file makes this throw; ids are
// stored as hex strings and read with stoull.
inline Fixtures load_fixtures() {
  std::ifstream file(UDP_FIXTURES_FILE);
  const auto json = nlohmann::json::parse(file);
  const Bytes marker = from_hex(json.at("marker").get<std::string>());
  Fixtures fixtures{{marker.at(0), marker.at(1)}, {}};
  for (const auto& entry : json.at("datagrams")) {
    fixtures.datagrams.push_back(
        {entry.at("name").get<std::string>(),
         UdpPacket{std::stoull(entry.at("id").get<std::string>(), nullptr, 16),
                   entry.at("type").get<std::uint16_t>(),
                   from_hex(entry.at("payload").get<std::string>())},
         from_hex(entry.at("datagram").get<std::string>())});
  }
  return fixtures;
}

}  // namespace vantori::udp_protocol::testing
