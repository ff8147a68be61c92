/*
 * Tests read_decimal and read_port. read_decimal accepts only text made entirely of decimal digits
 * whose value fits the type and does not exceed the bound. read_port is its 16-bit form and can
 * refuse zero.
 */
#include "text/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantori::text {
namespace {

struct DecimalCase {
  std::string_view text;
  std::optional<unsigned> allowing_zeros;  // read with leading zeros allowed, up to 300
  std::optional<unsigned> refusing_zeros;  // the same with leading zeros refused
};

// The bound is inclusive: 300 passes and 301 fails. Overflow fails instead of wrapping. Refusing
// leading zeros still accepts a lone 0 but not 00 or 007. With no bound given, the type's maximum
// applies, as the two 64-bit cases show.
TEST(ReadDecimal, ReadsTheWholeTextAsDigitsUpToTheBound) {
  const DecimalCase cases[] = {
      {"0", 0, 0},
      {"7", 7, 7},
      {"300", 300, 300},
      {"301", std::nullopt, std::nullopt},
      {"007", 7, std::nullopt},
      {"00", 0, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+7", std::nullopt, std::nullopt},
      {"-7", std::nullopt, std::nullopt},
      {" 7", std::nullopt, std::nullopt},
      {"7 ", std::nullopt, std::nullopt},
      {"7a", std::nullopt, std::nullopt},
      {"0x7", std::nullopt, std::nullopt},
      {"99999999999999999999", std::nullopt, std::nullopt},
  };
  for (const DecimalCase& c : cases) {
    EXPECT_EQ(read_decimal<unsigned>(c.text, 300), c.allowing_zeros) << '"' << c.text << '"';
    EXPECT_EQ(read_decimal<unsigned>(c.text, 300, LeadingZeros::refused), c.refusing_zeros)
        << '"' << c.text << '"';
  }
  EXPECT_EQ(read_decimal<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(read_decimal<std::uint64_t>("18446744073709551616"), std::nullopt);
}

struct PortCase {
  std::string_view text;
  std::optional<std::uint16_t> listening;  // 0 allowed
  std::optional<std::uint16_t> reaching;   // 0 refused
};

// Zero, however many digits spell it, is accepted only with PortZero::allowed. Other leading zeros
// pass unless LeadingZeros::refused is given, and 65536 fails as out of range.
TEST(ReadPort, TakesZeroOnlyWhereTheSystemMayChooseThePort) {
  const PortCase cases[] = {
      {"0", 0, std::nullopt},
      {"000", 0, std::nullopt},
      {"1", 1, 1},
      {"1082", 1082, 1082},
      {"001082", 1082, 1082},
      {"65535", 65535, 65535},
      {"65536", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"80 ", std::nullopt, std::nullopt},
  };
  for (const PortCase& c : cases) {
    EXPECT_EQ(read_port(c.text, PortZero::allowed), c.listening) << '"' << c.text << '"';
    EXPECT_EQ(read_port(c.text, PortZero::refused), c.reaching) << '"' << c.text << '"';
  }
  EXPECT_EQ(read_port("080", PortZero::allowed, LeadingZeros::refused), std::nullopt);
}

}  // namespace
}  // namespace vantori::text
