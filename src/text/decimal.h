#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

// Decimal numbers as protocol text and command lines write them: the whole text is ASCII digits,
// without a sign, blanks or a base prefix. The rules that differ between the places that read
// one are named by the caller.
namespace vantori::text {

// Whether a number may be written with a 0 before its other digits.
enum class LeadingZeros {
  allowed,  // "080" is 80
  refused,  // only "0" itself begins with a 0
};

// The whole of `text` as a decimal number from 0 to `max`; nullopt for anything else.
template <std::unsigned_integral Number>
std::optional<Number> read_decimal(std::string_view text,
                                   Number max = std::numeric_limits<Number>::max(),
                                   LeadingZeros zeros = LeadingZeros::allowed) {
  if (zeros == LeadingZeros::refused && text.size() > 1 && text.front() == '0') return std::nullopt;
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > max) {
    return std::nullopt;
  }
  return value;
}

// Whether a port may be 0.
enum class PortZero {
  allowed,  // as a port to listen on, where 0 lets the system choose one
  refused,  // as a port to reach, which 0 never is
};

// The whole of `text` as a port number: a decimal number up to 65535.
inline std::optional<std::uint16_t> read_port(std::string_view text, PortZero zero,
                                              LeadingZeros zeros = LeadingZeros::allowed) {
  auto port = read_decimal<std::uint16_t>(text, std::numeric_limits<std::uint16_t>::max(), zeros);
  if (port == 0 && zero == PortZero::refused) return std::nullopt;
  return port;
}

}  // namespace vantori::text
