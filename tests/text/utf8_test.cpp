/*
 * Tests the UTF-8 primitives against one shared table. read_utf8_sequence reports the length and
 * validity of the sequence at the start, find_invalid_utf8 and is_valid_utf8 locate or detect the
 * first bad sequence, and append_utf8 writes code points in shortest form.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace vantori::text {
namespace {

struct SequenceCase {
  std::string_view what;
  std::string_view bytes;
  std::size_t length;  // of the sequence, or of the maximal subpart that U+FFFD replaces
  bool well_formed;
};

// The first sequence of each case is what it says; later bytes must not change the reading.
const SequenceCase kSequences[] = {
    {"ASCII", "A\xE4", 1, true},
    {"two bytes, lowest", "\xC2\x80", 2, true},
    {"two bytes, highest", "\xDF\xBF", 2, true},
    {"three bytes, lowest", "\xE0\xA0\x80", 3, true},
    {"three bytes, below the surrogates", "\xED\x9F\xBF", 3, true},
    {"three bytes, above the surrogates", "\xEE\x80\x80", 3, true},
    {"four bytes, lowest", "\xF0\x90\x80\x80", 4, true},
    {"four bytes, U+10FFFF", "\xF4\x8F\xBF\xBF", 4, true},
    {"followed by more", "\xE4\xB8\xAD\xE6", 3, true},
    {"overlong two bytes", "\xC0\xAF", 1, false},
    {"overlong two bytes, highest lead", "\xC1\xBF", 1, false},
    {"overlong three bytes", "\xE0\x9F\xBF", 1, false},
    {"overlong four bytes", "\xF0\x8F\xBF\xBF", 1, false},
    {"surrogate", "\xED\xA0\x80", 1, false},
    {"last surrogate", "\xED\xBF\xBF", 1, false},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80", 1, false},
    {"lead that never starts a sequence", "\xF5\x80\x80\x80", 1, false},
    {"lone continuation byte", "\x80", 1, false},
    {"truncated two bytes", "\xC3", 1, false},
    {"truncated three bytes", "\xE4\xB8", 2, false},
    {"truncated four bytes", "\xF0\x9F\x98", 3, false},
    {"broken by ASCII",
     "\xE4\xB8"
     "A",
     2, false},
    {"broken by a new lead", "\xF0\x9F\xE4\xB8\xAD", 2, false},
};

// For an ill-formed start, a truncated valid prefix counts whole, so 0xE4 0xB8 gives 2. An
// overlong, surrogate or out-of-range sequence counts 1, because its second byte is already out of
// range for that lead.
TEST(Utf8, ReadsTheSequenceAtTheStart) {
  for (const SequenceCase& c : kSequences) {
    const Utf8Sequence sequence = read_utf8_sequence(c.bytes);
    EXPECT_EQ(sequence.length, c.length) << c.what;
    EXPECT_EQ(sequence.well_formed, c.well_formed) << c.what;
  }
}

TEST(Utf8, FindsTheStartOfTheFirstIllFormedSequence) {
  for (const SequenceCase& c : kSequences) {
    // "ok ", the two-byte é and a space make 6 bytes, so a bad sequence appended after them starts
    // at index 6. Only the case's first sequence, cut to its length, is appended.
    const std::string prefixed = "ok \xC3\xA9 " + std::string(c.bytes.substr(0, c.length));
    const std::optional<std::size_t> expected =
        c.well_formed ? std::nullopt : std::optional<std::size_t>(6);
    EXPECT_EQ(find_invalid_utf8(prefixed), expected) << c.what;
    EXPECT_EQ(is_valid_utf8(prefixed), c.well_formed) << c.what;
  }
  EXPECT_EQ(find_invalid_utf8(""), std::nullopt);
}

// Each case appends after an existing "x" to check that earlier content is kept.
TEST(Utf8, WritesEachCodePointInItsShortestForm) {
  const struct {
    char32_t code_point;
    std::string_view bytes;
  } cases[] = {
      {0x00, std::string_view("\0", 1)},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    append_utf8(out, c.code_point);
    EXPECT_EQ(out, "x" + std::string(c.bytes)) << static_cast<unsigned>(c.code_point);
    EXPECT_TRUE(is_valid_utf8(out)) << static_cast<unsigned>(c.code_point);
  }
}

}  // namespace
}  // namespace vantori::text
