/*
 * Checks, repairs and writes UTF-8. read_utf8_sequence judges one sequence from its lead byte,
 * with the second byte's range narrowed after E0, ED, F0 and F4. find_invalid_utf8 and utf8_lossy
 * both step through the bytes by the lengths it returns, so each ill-formed maximal subpart counts
 * as one unit. append_utf8 turns a code point into one to four bytes.
 */
#include "text/utf8.h"

namespace vantori::text {

Utf8Sequence read_utf8_sequence(std::string_view bytes) {
  // The caller must pass at least one byte, since bytes[0] is read unchecked.
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return {1, true};
  std::size_t length;
  // The range of the byte after the lead; every later byte is 0x80-0xBF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0, C1 and F5 to FF never begin a sequence, and neither does a lone byte from 80 to BF; each
  // of these is one bad byte, so "C0 AF" gives two U+FFFD.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    // The i bytes read so far are the maximal subpart: "E2 82" at the end gives {2, false}, and
    // "E0 80" stops at i = 1 because 80 is below A0.
    if (i >= bytes.size()) return {i, false};
    const auto next = static_cast<unsigned char>(bytes[i]);
    if (next < low || next > high) return {i, false};
    low = 0x80;
    high = 0xBF;
  }
  return {length, true};
}

std::optional<std::size_t> find_invalid_utf8(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const Utf8Sequence sequence = read_utf8_sequence(bytes.substr(at));
    if (!sequence.well_formed) return at;
    at += sequence.length;
  }
  return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    // Runs of ASCII go over whole.
    std::size_t ascii = 0;
    while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
    text.append(bytes.substr(0, ascii));
    bytes.remove_prefix(ascii);
    // Stops after trailing ASCII, because read_utf8_sequence needs at least one byte.
    if (bytes.empty()) break;
    const Utf8Sequence sequence = read_utf8_sequence(bytes);
    if (sequence.well_formed) {
      text.append(bytes.substr(0, sequence.length));
    } else {
      text.append(kReplacementCharacter);
    }
    // The length is at least one, so the loop always moves forward.
    bytes.remove_prefix(sequence.length);
  }
  return text;
}

void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    // U+20AC gives E2 82 AC.
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace vantori::text
