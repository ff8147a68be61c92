/*
 * Decodes an HTTP body into UTF-8 after choosing its encoding from a label, usually the charset
 * parameter of a Content-Type header. charset_label pulls that parameter out or falls back to
 * "utf-8". decode_body resolves the label against the label table, lets a leading byte order mark
 * override it, and hands the bytes to a decoder. Single-byte tables and multi-byte indexes are
 * built lazily, once each, by asking iconv about each byte or byte sequence and then applying the
 * fix-up tables; std::call_once ensures that concurrent first uses build a table only once. Bytes
 * that cannot be decoded become U+FFFD, and decode_body has no failure path.
 */
#include "text/charset.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "text/ascii.h"
#include "text/utf8.h"

namespace vantori::text {
namespace {

// ---------------------------------------------------------------------------------------------
// The encodings and their labels.

enum class Encoding : std::uint8_t {
// The enumerators follow the order of the VANTORI_ENCODING entries in the included list, so an
// Encoding's value is its index into kEncodings.
#define VANTORI_ENCODING(id, name, converter) id,
#include "whatwg_labels.inc"
};

// One row per Encoding, in the same order; info() indexes the array by the enumerator's value.
struct EncodingInfo {
  std::string_view name;
  const char* converter;  // single-byte encodings only
};

constexpr EncodingInfo kEncodings[] = {
#define VANTORI_ENCODING(id, name, converter) {name, converter},
#include "whatwg_labels.inc"
};
constexpr std::size_t kEncodingCount = std::size(kEncodings);

struct Label {
  Encoding id;
  std::string_view label;
};

// resolve_label searches this array linearly and in order, and the first entry whose label matches
// wins.
constexpr Label kLabels[] = {
#define VANTORI_LABEL(id, label) {Encoding::id, label},
#include "whatwg_labels.inc"
};

struct ByteFix {
  Encoding id;
  unsigned char byte;
  char32_t code_point;
};

// Overrides that build_byte_table applies after the iconv pass; each replaces the code point of
// one byte in 0x80-0xFF for one encoding.
constexpr ByteFix kByteFixes[] = {
#define VANTORI_BYTE_FIX(id, byte, code_point) {Encoding::id, byte, code_point},
#include "whatwg_labels.inc"
};

// The enumerators and kIndexConverters come from the same VANTORI_INDEX entries, so an Index value
// is also the position of its converter name.
enum class Index : std::uint8_t {
#define VANTORI_INDEX(index, converter) index,
#include "whatwg_labels.inc"
};

constexpr const char* kIndexConverters[] = {
#define VANTORI_INDEX(index, converter) converter,
#include "whatwg_labels.inc"
};
constexpr std::size_t kIndexCount = std::size(kIndexConverters);

struct IndexFix {
  Index index;
  std::size_t pointer;
  char32_t code_point;
};

// Overrides written into an index after iconv has filled it; each pointer must be below its
// index's index_size.
constexpr IndexFix kIndexFixes[] = {
#define VANTORI_INDEX_FIX(index, pointer, code_point) {Index::index, pointer, code_point},
#include "whatwg_labels.inc"
};

const EncodingInfo& info(Encoding id) { return kEncodings[static_cast<std::size_t>(id)]; }

// A label that names no encoding means UTF-8.
Encoding resolve_label(std::string_view label) {
  // Labels match after trimming ASCII white space and ignoring ASCII case, so " UTF-8\n" and
  // "utf-8" resolve to the same encoding.
  label = trim(label, kAsciiWhitespace);
  for (const Label& entry : kLabels) {
    if (equals_ignoring_ascii_case(label, entry.label)) return entry.id;
  }
  // An unknown label falls back to UTF-8 instead of failing.
  return Encoding::utf_8;
}

// ---------------------------------------------------------------------------------------------
// Output.

// A code point, or U+FFFD for 0 (no mapping).
void append_or_replace(std::string& out, char32_t cp) {
  // Every table here uses zero for a missing mapping, so an entry can never produce U+0000 through
  // this path.
  if (cp == 0) {
    out += kReplacementCharacter;
  } else {
    append_utf8(out, cp);
  }
}

unsigned char byte_at(std::string_view bytes, std::size_t i) {
  return static_cast<unsigned char>(bytes[i]);
}

bool in_range(unsigned char b, unsigned char low, unsigned char high) {
  return b >= low && b <= high;
}

// ---------------------------------------------------------------------------------------------
// Decoders written here.

// UTF-16 code units; an unpaired surrogate and an odd last byte each become U+FFFD.
void decode_utf16(std::string_view bytes, bool little_endian, std::string& out) {
  const std::size_t n = bytes.size();
  std::optional<char16_t> leading_surrogate;
  std::size_t i = 0;
  // Reads two bytes per step; when one byte is left over, the loop stops with i < n.
  for (; i + 1 < n; i += 2) {
    const unsigned char first = byte_at(bytes, i);
    const unsigned char second = byte_at(bytes, i + 1);
    // For example, the bytes 0x41 0x00 read little-endian give the unit 0x0041.
    const char16_t unit = little_endian ? static_cast<char16_t>(second << 8 | first)
                                        : static_cast<char16_t>(first << 8 | second);
    if (leading_surrogate) {
      const char16_t leading = *leading_surrogate;
      leading_surrogate.reset();
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // For example, 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        append_utf8(out, 0x10000 + ((leading - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      out += kReplacementCharacter;  // and the unit is read afresh below
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      leading_surrogate = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += kReplacementCharacter;
    } else {
      append_utf8(out, unit);
    }
  }
  // A pending leading surrogate and an odd byte at the end make a single error together.
  if (leading_surrogate || i < n) out += kReplacementCharacter;
}

// Bytes 0x80-0xFF map onto U+F780-U+F7FF.
void decode_x_user_defined(std::string_view bytes, std::string& out) {
  for (char c : bytes) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      // ASCII bytes are copied unchanged; for example, 0x80 gives U+F780 and 0xFF gives U+F7FF.
      append_utf8(out, 0xF780 + b - 0x80);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Tables read from glibc's iconv.

class Converter {
 public:
  // Converts to UTF-32LE, so a single code point is exactly four output bytes, which code_point
  // checks. A failed iconv_open leaves cd_ at (iconv_t)-1; ok() tests for that value and the
  // destructor skips closing it.
  explicit Converter(const char* from) : cd_(iconv_open("UTF-32LE", from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // The one code point the bytes convert to, from a fresh state and with the state flushed
  // after them; 0 when they do not convert to exactly one code point.
  char32_t code_point(const unsigned char* bytes, std::size_t length) {
    // index_bytes returns a length of zero for pointers that have no byte form; such calls return
    // 0 without touching the conversion state.
    if (!ok() || length == 0) return 0;
    constexpr auto kFailed = static_cast<std::size_t>(-1);
    // Resets the conversion state so that a stateful encoding starts each query from its initial
    // shift state.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char in[4];
    // Callers pass at most four bytes: build_byte_table passes one, and index_bytes writes no more
    // than four.
    std::copy(bytes, bytes + length, in);
    unsigned char produced[16];
    char* in_ptr = in;
    std::size_t in_left = length;
    char* out_ptr = reinterpret_cast<char*>(produced);
    std::size_t out_left = sizeof produced;
    // Returns 0 on a conversion error, on input left unconverted, on a failed flush, or when the
    // output is not exactly one four-byte unit, for example when the bytes become two code points.
    if (iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left) == kFailed || in_left != 0 ||
        iconv(cd_, nullptr, nullptr, &out_ptr, &out_left) == kFailed ||
        sizeof produced - out_left != 4) {
      return 0;
    }
    // Reassembles the little-endian unit: the output bytes 0xAC 0x20 0x00 0x00 give 0x20AC.
    return static_cast<char32_t>(produced[0] | produced[1] << 8 | produced[2] << 16 |
                                 produced[3] << 24);
  }

 private:
  iconv_t cd_;
};

// A missing converter leaves its table empty: every byte it would map becomes U+FFFD.

// Single-byte encodings: the code points of the bytes 0x80-0xFF, 0 where a byte is undefined.
using ByteTable = std::array<char32_t, 128>;

// For these encodings, a byte in 0x80-0x9F that iconv cannot map keeps the code point of the same
// value instead of becoming U+FFFD.
bool undefined_c1_is_control(Encoding id) {
  switch (id) {
    case Encoding::windows_874:
    case Encoding::windows_1250:
    case Encoding::windows_1251:
    case Encoding::windows_1252:
    case Encoding::windows_1253:
    case Encoding::windows_1254:
    case Encoding::windows_1255:
    case Encoding::windows_1256:
    case Encoding::windows_1257:
    case Encoding::windows_1258:
      return true;
    default:
      return false;
  }
}

// Asks the converter about each byte from 0x80 to 0xFF separately. A converter that failed to open
// answers 0 for every byte, and then entries come only from the C1 rule and kByteFixes.
ByteTable build_byte_table(Encoding id) {
  ByteTable table{};
  Converter converter(info(id).converter);
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    const unsigned char byte = static_cast<unsigned char>(b);
    char32_t cp = converter.code_point(&byte, 1);
    if (cp == 0 && b <= 0x9F && undefined_c1_is_control(id)) cp = b;
    table[b - 0x80] = cp;
  }
  // Fixes are applied last, so they take precedence over both iconv and the C1 rule.
  for (const ByteFix& fix : kByteFixes) {
    if (fix.id == id) table[fix.byte - 0x80] = fix.code_point;
  }
  return table;
}

const ByteTable& byte_table(Encoding id) {
  // Holds one slot per Encoding. call_once fills each slot at most once, and later calls read it
  // without locking.
  static std::array<ByteTable, kEncodingCount> tables;
  static std::array<std::once_flag, kEncodingCount> built;
  const auto i = static_cast<std::size_t>(id);
  std::call_once(built[i], [&] { tables[i] = build_byte_table(id); });
  return tables[i];
}

// Multi-byte indexes: pointer to code point, 0 where the index has no entry.
std::size_t index_size(Index index) {
  // These are the pointer counts of the indexes: build_index allocates exactly this many entries,
  // and index_code_point reads any larger pointer as no entry.
  switch (index) {
    case Index::jis0208:
      return 60 * 188;
    case Index::jis0212:
      return 94 * 94;
    case Index::gb18030:
    case Index::euc_kr:
      return 126 * 190;
    case Index::gb18030_ranges:
      return 39420;
    case Index::big5:
      return 126 * 157;
  }
  return 0;
}

// The bytes that stand for a pointer in the converter's encoding; 0 when none do.
std::size_t index_bytes(Index index, std::size_t pointer, unsigned char* out) {
  // Reverses the pointer formulas of the decoders below, producing bytes that iconv can be asked
  // about.
  switch (index) {
    case Index::jis0208: {
      if (pointer >= 8836 && pointer <= 10715) return 0;  // Private Use, not in the index
      const std::size_t lead = pointer / 188;
      const std::size_t trail = pointer % 188;
      // For example, pointer 200 gives lead 1 and trail 12, which is the bytes 0x82 0x4C;
      // decode_shift_jis maps those bytes back to 200.
      out[0] = static_cast<unsigned char>(lead + (lead < 0x1F ? 0x81 : 0xC1));
      out[1] = static_cast<unsigned char>(trail + (trail < 0x3F ? 0x40 : 0x41));
      return 2;
    }
    case Index::jis0212:
      out[0] = 0x8F;
      // Three bytes beginning with 0x8F, as in decode_euc_jp's JIS X 0212 path: pointer 95 gives
      // 0x8F 0xA2 0xA2.
      out[1] = static_cast<unsigned char>(pointer / 94 + 0xA1);
      out[2] = static_cast<unsigned char>(pointer % 94 + 0xA1);
      return 3;
    case Index::gb18030: {
      const std::size_t trail = pointer % 190;
      out[0] = static_cast<unsigned char>(pointer / 190 + 0x81);
      out[1] = static_cast<unsigned char>(trail + (trail < 0x3F ? 0x40 : 0x41));
      return 2;
    }
    case Index::gb18030_ranges:
      // For example, pointer 12601 gives 0x82 0x30 0x81 0x31, which decode_gb18030 turns back into
      // 12601.
      out[0] = static_cast<unsigned char>(pointer / 12600 + 0x81);
      out[1] = static_cast<unsigned char>(pointer / 1260 % 10 + 0x30);
      out[2] = static_cast<unsigned char>(pointer / 10 % 126 + 0x81);
      out[3] = static_cast<unsigned char>(pointer % 10 + 0x30);
      return 4;
    case Index::big5: {
      const std::size_t trail = pointer % 157;
      out[0] = static_cast<unsigned char>(pointer / 157 + 0x81);
      // The trail offset jumps from 0x7E to 0xA1 as in decode_big5: pointer 63 gives 0x81 0xA1.
      out[1] = static_cast<unsigned char>(trail + (trail < 0x3F ? 0x40 : 0x62));
      return 2;
    }
    case Index::euc_kr:
      out[0] = static_cast<unsigned char>(pointer / 190 + 0x81);
      // Trail bytes start at 0x41 with no gap, so every pointer forms some pair, and iconv answers
      // 0 for the pairs it does not define.
      out[1] = static_cast<unsigned char>(pointer % 190 + 0x41);
      return 2;
  }
  return 0;
}

std::vector<char32_t> build_index(Index index) {
  std::vector<char32_t> table(index_size(index));
  Converter converter(kIndexConverters[static_cast<std::size_t>(index)]);
  // Without a converter every entry stays 0, and only kIndexFixes can fill entries.
  if (converter.ok()) {
    for (std::size_t pointer = 0; pointer < table.size(); ++pointer) {
      unsigned char bytes[4];
      // When index_bytes returns a length of zero, code_point returns 0 and the entry stays empty.
      table[pointer] = converter.code_point(bytes, index_bytes(index, pointer, bytes));
    }
  }
  for (const IndexFix& fix : kIndexFixes) {
    if (fix.index == index) table[fix.pointer] = fix.code_point;
  }
  return table;
}

// The index code point for a pointer, 0 for none.
char32_t index_code_point(Index index, std::size_t pointer) {
  // Built lazily and at most once per index, as in byte_table, so a large index is built only when
  // a body first needs it.
  static std::array<std::vector<char32_t>, kIndexCount> tables;
  static std::array<std::once_flag, kIndexCount> built;
  const auto i = static_cast<std::size_t>(index);
  std::call_once(built[i], [&] { tables[i] = build_index(index); });
  return pointer < tables[i].size() ? tables[i][pointer] : 0;
}

// ---------------------------------------------------------------------------------------------
// Legacy decoders, each following the WHATWG decoder of its encoding. A byte that the decoder
// "restores" is simply not consumed.

void decode_single_byte(std::string_view bytes, Encoding id, std::string& out) {
  // ASCII bytes are copied unchanged; only bytes 0x80-0xFF are looked up in the table.
  const ByteTable& table = byte_table(id);
  for (char c : bytes) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      append_or_replace(out, table[b - 0x80]);
    }
  }
}

char32_t gb18030_ranges_code_point(std::size_t pointer) {
  // Pointers between the index's end and 189000, and those past 1237575, have no code point. From
  // 189000 on the mapping is linear: 189000 gives U+10000 and 1237575 gives U+10FFFF.
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
  if (pointer >= 189000) return static_cast<char32_t>(0x10000 + pointer - 189000);
  return index_code_point(Index::gb18030_ranges, pointer);
}

void decode_gb18030(std::string_view bytes, std::string& out) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char first = byte_at(bytes, i);
    if (first < 0x80) {
      out += static_cast<char>(first);
      ++i;
      continue;
    }
    // A lone 0x80 decodes to U+20AC and a lone 0xFF is an error; each uses up one byte.
    if (first == 0x80 || first == 0xFF) {
      append_or_replace(out, first == 0x80 ? 0x20AC : 0);
      ++i;
      continue;
    }
    // When the input ends before a sequence is complete, the loop stops, and the check after it
    // emits one U+FFFD for all the cut-off bytes.
    if (n - i < 2) break;
    const unsigned char second = byte_at(bytes, i + 1);
    // A second byte in 0x30-0x39 starts a four-byte sequence. If the third or fourth byte is bad,
    // only the first byte is used up, so the bytes after it are decoded afresh.
    if (in_range(second, 0x30, 0x39)) {
      if (n - i < 3) break;
      const unsigned char third = byte_at(bytes, i + 2);
      if (!in_range(third, 0x81, 0xFE)) {
        out += kReplacementCharacter;
        ++i;
        continue;
      }
      if (n - i < 4) break;
      const unsigned char fourth = byte_at(bytes, i + 3);
      if (!in_range(fourth, 0x30, 0x39)) {
        out += kReplacementCharacter;
        ++i;
        continue;
      }
      // For example, 0x81 0x30 0x81 0x30 is pointer 0, and 0x82 0x30 0x81 0x31 is pointer 12601.
      const std::size_t pointer =
          (first - 0x81) * 12600 + (second - 0x30) * 1260 + (third - 0x81) * 10 + (fourth - 0x30);
      append_or_replace(out, gb18030_ranges_code_point(pointer));
      i += 4;
      continue;
    }
    char32_t cp = 0;
    if (in_range(second, 0x40, 0x7E) || in_range(second, 0x80, 0xFE)) {
      cp = index_code_point(Index::gb18030,
                            (first - 0x81) * 190 + second - (second < 0x7F ? 0x40 : 0x41));
    }
    append_or_replace(out, cp);
    // After a failure the second byte is left for the next step only when it is ASCII, so an error
    // never swallows an ASCII character: 0x81 0x20 gives U+FFFD and then a space.
    i += cp != 0 || second >= 0x80 ? 2 : 1;
  }
  // A sequence cut off by the end of the body is one error.
  if (i < n) out += kReplacementCharacter;
}

void decode_big5(std::string_view bytes, std::string& out) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char lead = byte_at(bytes, i);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    if (!in_range(lead, 0x81, 0xFE)) {
      out += kReplacementCharacter;
      ++i;
      continue;
    }
    // As in decode_gb18030, a lead byte at the very end is left to the single U+FFFD after the
    // loop.
    if (n - i < 2) break;
    const unsigned char trail = byte_at(bytes, i + 1);
    std::optional<std::size_t> pointer;
    if (in_range(trail, 0x40, 0x7E) || in_range(trail, 0xA1, 0xFE)) {
      // For example, lead 0x81 with trail 0xA1 is pointer 63.
      pointer = (lead - 0x81) * 157 + trail - (trail < 0x7F ? 0x40 : 0x62);
    }
    // Four pointers stand for two code points each.
    if (pointer == 1133 || pointer == 1135 || pointer == 1164 || pointer == 1166) {
      // These four pointers each give a base letter followed by a combining mark: 1133 gives
      // U+00CA U+0304, and 1166 gives U+00EA U+030C. An empty optional compares unequal to every
      // number, so a bad trail byte never takes this path.
      append_utf8(out, *pointer < 1164 ? 0x00CA : 0x00EA);
      append_utf8(out, *pointer == 1133 || *pointer == 1164 ? 0x0304 : 0x030C);
      i += 2;
      continue;
    }
    const char32_t cp = pointer ? index_code_point(Index::big5, *pointer) : 0;
    append_or_replace(out, cp);
    i += cp != 0 || trail >= 0x80 ? 2 : 1;
  }
  if (i < n) out += kReplacementCharacter;
}

void decode_euc_jp(std::string_view bytes, std::string& out) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char lead = byte_at(bytes, i);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // Only 0x8E, 0x8F and 0xA1-0xFE may lead a sequence; any other byte at or above 0x80 becomes
    // one U+FFFD.
    if (lead != 0x8E && lead != 0x8F && !in_range(lead, 0xA1, 0xFE)) {
      out += kReplacementCharacter;
      ++i;
      continue;
    }
    if (n - i < 2) break;
    const unsigned char second = byte_at(bytes, i + 1);
    if (lead == 0x8E && in_range(second, 0xA1, 0xDF)) {
      // For example, 0x8E 0xA1 gives U+FF61 and 0x8E 0xDF gives U+FF9F.
      append_utf8(out, 0xFF61 - 0xA1 + second);
      i += 2;
      continue;
    }
    if (lead == 0x8F && in_range(second, 0xA1, 0xFE)) {
      // JIS X 0212: the second byte leads a two-byte code.
      if (n - i < 3) break;
      const unsigned char third = byte_at(bytes, i + 2);
      const char32_t cp =
          in_range(third, 0xA1, 0xFE)
              ? index_code_point(Index::jis0212, (second - 0xA1) * 94 + third - 0xA1)
              : 0;
      append_or_replace(out, cp);
      // After a failure the third byte is kept only when it is ASCII; the 0x8F and the second byte
      // are used up either way.
      i += cp != 0 || third >= 0x80 ? 3 : 2;
      continue;
    }
    char32_t cp = 0;
    if (in_range(lead, 0xA1, 0xFE) && in_range(second, 0xA1, 0xFE)) {
      // For example, 0xA1 0xA1 is pointer 0 and 0xA2 0xA1 is pointer 94. A 0x8E or 0x8F with an
      // unfitting second byte also ends up here, with cp 0.
      cp = index_code_point(Index::jis0208, (lead - 0xA1) * 94 + second - 0xA1);
    }
    append_or_replace(out, cp);
    i += cp != 0 || second >= 0x80 ? 2 : 1;
  }
  if (i < n) out += kReplacementCharacter;
}

void decode_iso_2022_jp(std::string_view bytes, std::string& out) {
  // The first four states decode text in the current mode, while escape_start and escape read an
  // ESC sequence. output_state holds the mode to return to after a bad escape. The loop also runs
  // once with end set, so that a pending trail byte or escape is reported.
  enum class State { ascii, roman, katakana, lead_byte, trail_byte, escape_start, escape };
  State state = State::ascii;
  State output_state = State::ascii;
  unsigned char lead = 0;
  bool output = false;  // set by an escape sequence, cleared by anything else
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (true) {
    const bool end = i == n;
    const unsigned char b = end ? 0 : byte_at(bytes, i);
    switch (state) {
      case State::ascii:
      case State::roman:
      case State::katakana:
      case State::lead_byte:
        // When input ends in a text mode, nothing is pending and decoding ends.
        if (end) return;
        ++i;
        if (b == 0x1B) {
          state = State::escape_start;
          continue;
        }
        output = false;
        if (state == State::ascii && b < 0x80 && b != 0x0E && b != 0x0F) {
          out += static_cast<char>(b);
        } else if (state == State::roman && b < 0x80 && b != 0x0E && b != 0x0F) {
          // Roman mode differs from ASCII in two bytes only: 0x5C gives U+00A5 and 0x7E gives
          // U+203E.
          append_utf8(out, b == 0x5C ? 0x00A5 : b == 0x7E ? 0x203E : b);
        } else if (state == State::katakana && in_range(b, 0x21, 0x5F)) {
          append_utf8(out, 0xFF61 - 0x21 + b);
        } else if (state == State::lead_byte && in_range(b, 0x21, 0x7E)) {
          lead = b;
          state = State::trail_byte;
        } else {
          out += kReplacementCharacter;
        }
        continue;
      case State::trail_byte:
        // The state returns to lead_byte whatever follows, so after an error the next byte is read
        // as a lead.
        state = State::lead_byte;
        if (end) {
          out += kReplacementCharacter;
          continue;
        }
        ++i;
        if (b == 0x1B) {
          state = State::escape_start;
          // An ESC where a trail byte was due reports the lost lead as U+FFFD and then starts
          // reading the escape.
          out += kReplacementCharacter;
        } else if (in_range(b, 0x21, 0x7E)) {
          // For example, lead 0x21 with trail 0x22 is pointer 1.
          append_or_replace(out, index_code_point(Index::jis0208, (lead - 0x21) * 94 + b - 0x21));
        } else {
          out += kReplacementCharacter;
        }
        continue;
      case State::escape_start:
        // ESC must be followed by 0x24 or 0x28. Otherwise that byte is not used up, and it is read
        // again in the restored mode.
        if (!end && (b == 0x24 || b == 0x28)) {
          lead = b;
          state = State::escape;
          ++i;
          continue;
        }
        output = false;
        state = output_state;
        out += kReplacementCharacter;
        continue;
      case State::escape: {
        const unsigned char leading = lead;
        lead = 0;
        std::optional<State> next;
        if (!end && leading == 0x28 && b == 0x42) next = State::ascii;
        if (!end && leading == 0x28 && b == 0x4A) next = State::roman;
        if (!end && leading == 0x28 && b == 0x49) next = State::katakana;
        // Both 0x24 0x40 and 0x24 0x42 select the two-byte mode.
        if (!end && leading == 0x24 && (b == 0x40 || b == 0x42)) next = State::lead_byte;
        if (next) {
          ++i;
          state = output_state = *next;
          // Two escape sequences in a row with nothing between them are an error.
          if (output) out += kReplacementCharacter;
          output = true;
          continue;
        }
        --i;  // the byte after ESC is read again
        output = false;
        state = output_state;
        out += kReplacementCharacter;
        continue;
      }
    }
  }
}

void decode_shift_jis(std::string_view bytes, std::string& out) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char lead = byte_at(bytes, i);
    // Bytes up to 0x80 stand for the code point of the same value. append_utf8 writes 0x80 as the
    // two-byte UTF-8 form of U+0080, where a plain copy would leave a lone byte.
    if (lead <= 0x80) {
      append_utf8(out, lead);
      ++i;
      continue;
    }
    if (in_range(lead, 0xA1, 0xDF)) {
      // Bytes 0xA1-0xDF stand alone: 0xA1 gives U+FF61.
      append_utf8(out, 0xFF61 - 0xA1 + lead);
      ++i;
      continue;
    }
    if (!in_range(lead, 0x81, 0x9F) && !in_range(lead, 0xE0, 0xFC)) {
      out += kReplacementCharacter;
      ++i;
      continue;
    }
    if (n - i < 2) break;
    const unsigned char trail = byte_at(bytes, i + 1);
    char32_t cp = 0;
    if (in_range(trail, 0x40, 0x7E) || in_range(trail, 0x80, 0xFC)) {
      // For example, 0x81 0x40 is pointer 0, and 0xE0 0x40 is pointer 31 * 188 = 5828.
      const std::size_t pointer =
          (lead - (lead < 0xA0 ? 0x81 : 0xC1)) * 188 + trail - (trail < 0x7F ? 0x40 : 0x41);
      // The user-defined rows map straight onto the Private Use Area.
      cp = pointer >= 8836 && pointer <= 10715 ? static_cast<char32_t>(0xE000 - 8836 + pointer)
                                               : index_code_point(Index::jis0208, pointer);
    }
    append_or_replace(out, cp);
    i += cp != 0 || trail >= 0x80 ? 2 : 1;
  }
  if (i < n) out += kReplacementCharacter;
}

void decode_euc_kr(std::string_view bytes, std::string& out) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char lead = byte_at(bytes, i);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    if (!in_range(lead, 0x81, 0xFE)) {
      out += kReplacementCharacter;
      ++i;
      continue;
    }
    if (n - i < 2) break;
    const unsigned char trail = byte_at(bytes, i + 1);
    // Trail bytes 0x41-0xFE are indexed with no gap: 0x81 0x41 is pointer 0 and 0x82 0x41 is
    // pointer 190.
    const char32_t cp = in_range(trail, 0x41, 0xFE)
                            ? index_code_point(Index::euc_kr, (lead - 0x81) * 190 + trail - 0x41)
                            : 0;
    append_or_replace(out, cp);
    i += cp != 0 || trail >= 0x80 ? 2 : 1;
  }
  if (i < n) out += kReplacementCharacter;
}

// ---------------------------------------------------------------------------------------------
// The content-type header.

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A cursor over the header text: each method moves pos_ only past what it accepts, and token
// returns nullopt without moving when no token character comes next.
class MediaTypeReader {
 public:
  explicit MediaTypeReader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  bool next_is(char c) const { return !at_end() && text_[pos_] == c; }
  bool take(char c) {
    if (!next_is(c)) return false;
    ++pos_;
    return true;
  }
  void skip_blanks() {
    while (!at_end() && is_blank(text_[pos_])) ++pos_;
  }
  std::optional<std::string_view> token() {
    const std::size_t begin = pos_;
    while (!at_end() && is_token_char(text_[pos_])) ++pos_;
    if (pos_ == begin) return std::nullopt;
    return text_.substr(begin, pos_ - begin);
  }
  // A quoted string without its quotes and with each backslash escape resolved.
  std::optional<std::string> quoted_string() {
    if (!take('"')) return std::nullopt;
    std::string value;
    while (!at_end()) {
      const char c = text_[pos_++];
      if (c == '"') return value;
      if (c == '\\') {
        // A backslash at the very end, like an unterminated string, makes the whole quoted string
        // fail.
        if (at_end()) return std::nullopt;
        value += text_[pos_++];
      } else {
        value += c;
      }
    }
    return std::nullopt;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Any byte other than space, tab and 0x21-0x7E makes charset_label ignore the header, and every
// byte at or above 0x80 counts as such a byte.
bool is_visible_ascii_or_blank(std::string_view text) {
  for (char c : text) {
    if (!is_blank(c) && (c < 0x21 || c > 0x7E)) return false;
  }
  return true;
}

// type "/" subtype *( OWS ";" OWS [ name "=" ( token / quoted-string ) ] ), blanks around it.
std::optional<std::string> charset_parameter(std::string_view content_type) {
  MediaTypeReader reader(content_type);
  reader.skip_blanks();
  // The type and the subtype must both be tokens. Anything malformed anywhere in the value
  // discards the charset, not just the bad parameter.
  if (!reader.token() || !reader.take('/') || !reader.token()) return std::nullopt;
  std::optional<std::string> charset;
  while (true) {
    reader.skip_blanks();
    if (reader.at_end()) return charset;
    if (!reader.take(';')) return std::nullopt;
    reader.skip_blanks();
    // Empty parameters are skipped, as in "text/html;;charset=x" or a trailing ";".
    if (reader.at_end() || reader.next_is(';')) continue;  // an empty parameter
    const std::optional<std::string_view> name = reader.token();
    if (!name || !reader.take('=')) return std::nullopt;
    std::optional<std::string> value;
    if (std::optional<std::string_view> token = reader.token()) {
      value = std::string(*token);
    } else {
      value = reader.quoted_string();
    }
    if (!value) return std::nullopt;
    // The first charset parameter wins. Later parameters are still parsed, so a malformed one
    // after it still fails the whole value.
    if (!charset && equals_ignoring_ascii_case(*name, "charset")) charset = std::move(value);
  }
}

}  // namespace

std::string charset_label(std::optional<std::string_view> content_type) {
  constexpr std::string_view kDefault = "utf-8";
  // No header, or a header holding bytes outside visible ASCII and blanks, gives "utf-8".
  if (!content_type || !is_visible_ascii_or_blank(*content_type)) return std::string(kDefault);
  std::optional<std::string> charset = charset_parameter(*content_type);
  // The label is returned unresolved: for example, "text/html; charset=\"Shift_JIS\"" gives
  // Shift_JIS, which decode_body or encoding_name resolves later.
  return charset ? std::move(*charset) : std::string(kDefault);
}

// The name of whatever encoding the label resolves to; an unknown label gives UTF-8's name.
std::string_view encoding_name(std::string_view label) { return info(resolve_label(label)).name; }

std::string decode_body(std::string_view bytes, std::string_view label) {
  Encoding id = resolve_label(label);
  // A byte order mark at the start overrides the label and is removed before decoding. The UTF-8
  // mark is checked first.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    id = Encoding::utf_8;
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFF\xFE")) {
    id = Encoding::utf_16le;
    bytes.remove_prefix(2);
  } else if (bytes.starts_with("\xFE\xFF")) {
    id = Encoding::utf_16be;
    bytes.remove_prefix(2);
  }

  std::string out;
  // Reserves one output byte per input byte as a first guess; multi-byte output grows beyond it.
  out.reserve(bytes.size());
  switch (id) {
    case Encoding::utf_8:
      // utf8_lossy validates the input and replaces the buffer reserved above.
      out = utf8_lossy(bytes);
      break;
    case Encoding::utf_16le:
      decode_utf16(bytes, true, out);
      break;
    case Encoding::utf_16be:
      decode_utf16(bytes, false, out);
      break;
    case Encoding::x_user_defined:
      decode_x_user_defined(bytes, out);
      break;
    case Encoding::replacement:
      // The whole body is one error.
      if (!bytes.empty()) out = kReplacementCharacter;
      break;
    case Encoding::gbk:  // GBK's decoder is gb18030's
    case Encoding::gb18030:
      decode_gb18030(bytes, out);
      break;
    case Encoding::big5:
      decode_big5(bytes, out);
      break;
    case Encoding::euc_jp:
      decode_euc_jp(bytes, out);
      break;
    case Encoding::iso_2022_jp:
      decode_iso_2022_jp(bytes, out);
      break;
    case Encoding::shift_jis:
      decode_shift_jis(bytes, out);
      break;
    case Encoding::euc_kr:
      decode_euc_kr(bytes, out);
      break;
    default:
      // Every encoding without a decoder of its own is decoded as single-byte through byte_table.
      decode_single_byte(bytes, id, out);
      break;
  }
  return out;
}

}  // namespace vantori::text
