// Decodes arbitrary bytes. Whatever decodes must encode back to exactly the bytes that the
// decoder read (header and declared payload); only bytes after the declared payload may
// differ, as the decoder ignores them. Whatever fails must fail with one of the three texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "udp_protocol/udp_protocol.h"
#include "udp_protocol/udp_protocol_texts.h"

using namespace vantori::udp_protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto result = decode_packet({data, size});
  if (!result) {
    const std::string& error = result.error();
    if (error != texts::kPacketTooShort && error != texts::kLengthMismatch &&
        error != texts::kMagicMismatch) {
      std::abort();
    }
    if ((error == texts::kPacketTooShort) != (size < PACKET_HEADER_LEN)) std::abort();
    return 0;
  }
  const auto& packet = *result;
  const auto encoded = encode_packet(packet);
  if (encoded.size() > size || std::memcmp(encoded.data(), data, encoded.size()) != 0) {
    std::abort();
  }
  // and the packet survives its own bytes
  auto again = decode_packet(encoded);
  if (!again || *again != packet) {
    std::abort();
  }
  return 0;
}
