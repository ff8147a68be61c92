#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing above U+10FFFF.
namespace vantori::text {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// The sequence at the start of some bytes.
struct Utf8Sequence {
  // Well formed: the whole sequence. Ill formed: its maximal subpart, the longest prefix that
  // could still have begun a well-formed sequence (at least one byte), which one U+FFFD
  // replaces.
  std::size_t length;
  bool well_formed;
};

// Reads the sequence that starts `bytes`, which must not be empty.
Utf8Sequence read_utf8_sequence(std::string_view bytes);

// The offset of the first ill-formed sequence; nullopt when all the bytes are UTF-8.
std::optional<std::size_t> find_invalid_utf8(std::string_view bytes);

inline bool is_valid_utf8(std::string_view bytes) { return !find_invalid_utf8(bytes); }

// The bytes as UTF-8 text, each maximal subpart of an ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace vantori::text
