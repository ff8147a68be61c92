#pragma once

#include <string_view>

// Fixed texts of the datagram codec: the three decoding failures, in the order of the checks.
namespace vantori::udp_protocol::texts {

inline constexpr std::string_view kPacketTooShort = "数据包长度不足";
inline constexpr std::string_view kLengthMismatch = "数据包长度不匹配";
inline constexpr std::string_view kMagicMismatch = "Magic number 验证失败";

}  // namespace vantori::udp_protocol::texts
