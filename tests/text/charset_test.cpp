/*
 * Tests the path from a media type and body bytes to UTF-8 text. charset_label picks the charset
 * parameter out of a Content-Type value, encoding_name resolves that label, and decode_body
 * decodes with the result unless a byte order mark decides otherwise. Each table pairs an input
 * with its exact expected output. The last two tests check that every decoder's output is
 * well-formed and that concurrent use gives the same result.
 */
#include "text/charset.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "text/ascii.h"

namespace vantori::text {
namespace {

using namespace std::string_view_literals;  // "\0" inside a body needs an explicit length

// U+FFFD, which the decoders emit once per error.
constexpr std::string_view kFffd = "\uFFFD";

std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

struct LabelCase {
  std::optional<std::string_view> content_type;
  std::string_view label;
};

// The parameter name matches in any case while the value keeps its own case. Quoted values are
// unescaped, a semicolon inside another parameter's quotes does not end it, and whitespace around
// the type and between parameters is skipped. Empty parameters are passed over and the first
// charset wins, so charset=gbk; charset=big5 gives gbk.
TEST(CharsetLabel, TakesTheCharsetParameterOfAMediaType) {
  const LabelCase cases[] = {
      {std::nullopt, "utf-8"},
      {"text/html", "utf-8"},
      {"application/json; foo=bar", "utf-8"},
      {"text/html; charset=gbk", "gbk"},
      {"text/html;charset=GBK", "GBK"},
      {"text/html; CharSet=Shift_JIS", "Shift_JIS"},
      {"text/html; charset=\"gb2312\"", "gb2312"},
      {"text/plain; charset=\"a\\\"b\"", "a\"b"},
      {"application/json; foo=\"x;y\"; charset=big5", "big5"},
      {" text/html \t;\tcharset=utf-16le ", "utf-16le"},
      {"text/html; charset=gbk; charset=big5", "gbk"},
      {"text/html;;charset=gbk;", "gbk"},
  };
  for (const LabelCase& c : cases) {
    EXPECT_EQ(charset_label(c.content_type), c.label) << c.content_type.value_or("(none)");
  }
}

// Anything other than a well-formed type/subtype followed by parameters gives the default. So do
// spaces around '=', an empty, unterminated or spaced value, and a trailing control byte. A
// non-ASCII byte in any later parameter rejects the whole value, even though charset came first.
TEST(CharsetLabel, FallsBackToUtf8ForAnythingElse) {
  const std::string_view cases[] = {
      "",
      "charset=gbk",
      "text; charset=gbk",
      "text/; charset=gbk",
      "text/html charset=gbk",
      "text/html; charset = gbk",
      "text/html; charset=",
      "text/html; charset=\"gbk",
      "text/html; charset=gb k",
      "text/html; charset=gbk\n",
      "text/html; charset=gbk\x7F",
      "text/html; charset=gbk; \xE4\xB8\xAD=1",
  };
  for (std::string_view c : cases) EXPECT_EQ(charset_label(c), "utf-8") << c;
}

struct NameCase {
  std::string_view label;
  std::string_view name;
};

// Labels match regardless of ASCII case after space, tab, LF, FF and CR are trimmed from both
// ends. A vertical tab is not trimmed, so a label starting with one is unknown. Unknown labels,
// utf-7 and cp936 among them, resolve to UTF-8 rather than failing.
TEST(EncodingName, ResolvesLabelsOfTheWhatwgTable) {
  const NameCase cases[] = {
      {"utf-8", "UTF-8"},
      {"UTF8", "UTF-8"},
      {"unicode-1-1-utf-8", "UTF-8"},
      {"latin1", "windows-1252"},
      {"ISO-8859-1", "windows-1252"},
      {"us-ascii", "windows-1252"},
      {"gb2312", "GBK"},
      {"x-gbk", "GBK"},
      {"chinese", "GBK"},
      {"GB18030", "gb18030"},
      {"x-sjis", "Shift_JIS"},
      {"ms932", "Shift_JIS"},
      {"windows-31j", "Shift_JIS"},
      {"big5-hkscs", "Big5"},
      {"windows-949", "EUC-KR"},
      {"koi8-ru", "KOI8-U"},
      {"tis-620", "windows-874"},
      {"logical", "ISO-8859-8-I"},
      {"utf-16", "UTF-16LE"},
      {"unicodefffe", "UTF-16BE"},
      {"iso-2022-kr", "replacement"},
      {"hz-gb-2312", "replacement"},
      {" \t\n\f\rgbk\r\n ", "GBK"},
      // Labels that name no encoding.
      {"", "UTF-8"},
      {"gbk2", "UTF-8"},
      {"g bk", "UTF-8"},
      {"\vgbk", "UTF-8"},
      {"utf-7", "UTF-8"},
      {"cp936", "UTF-8"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(encoding_name(c.label), c.name) << c.label;
}

// All forty canonical names must work as labels once lower-cased and come back in their canonical
// casing, for example GBK from gbk.
TEST(EncodingName, EveryEncodingIsNamedByItsOwnLowerCaseName) {
  const std::string_view names[] = {
      "UTF-8",        "IBM866",       "ISO-8859-2",   "ISO-8859-3",     "ISO-8859-4",
      "ISO-8859-5",   "ISO-8859-6",   "ISO-8859-7",   "ISO-8859-8",     "ISO-8859-8-I",
      "ISO-8859-10",  "ISO-8859-13",  "ISO-8859-14",  "ISO-8859-15",    "ISO-8859-16",
      "KOI8-R",       "KOI8-U",       "macintosh",    "windows-874",    "windows-1250",
      "windows-1251", "windows-1252", "windows-1253", "windows-1254",   "windows-1255",
      "windows-1256", "windows-1257", "windows-1258", "x-mac-cyrillic", "GBK",
      "gb18030",      "Big5",         "EUC-JP",       "ISO-2022-JP",    "Shift_JIS",
      "EUC-KR",       "replacement",  "UTF-16BE",     "UTF-16LE",       "x-user-defined",
  };
  for (std::string_view name : names) EXPECT_EQ(encoding_name(ascii_lower(name)), name);
}

struct DecodeCase {
  std::string_view label;
  std::string_view bytes;
  std::string_view text;
};

void expect_decodes(const std::vector<DecodeCase>& cases) {
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(decode_body(c.bytes, c.label), c.text)
        << c.label << " " << testing::PrintToString(c.bytes);
  }
}

// A UTF-8 BOM or either UTF-16 BOM picks the encoding whatever the label, even one resolving to
// replacement, and is dropped from the text. A body that is only a BOM decodes to empty. Elsewhere
// in the body the same bytes read as U+FEFF, and a partial BOM is decoded by the label.
TEST(DecodeBody, AByteOrderMarkOverridesTheLabelAndIsRemoved) {
  expect_decodes({
      {"gbk", "\xEF\xBB\xBFok", "ok"},
      {"windows-1252", "\xEF\xBB\xBF\xC3\xA9", "\u00E9"},
      {"utf-8", "\xFF\xFEh\0i\0"sv, "hi"},
      {"utf-16be", "\xFF\xFEh\0i\0"sv, "hi"},
      {"windows-1252", "\xFE\xFF\0h\0i"sv, "hi"},
      {"iso-2022-kr", "\xEF\xBB\xBFok", "ok"},
      {"utf-8", "\xEF\xBB\xBF", ""},
      // Only at the very start, and only whole.
      {"utf-8", "a\xEF\xBB\xBF", "a\uFEFF"},
      {"windows-1252", "\xEF\xBB", "\u00EF\u00BB"},
  });
}

// Errors are replaced per maximal subpart. A truncated but valid prefix becomes one U+FFFD, while
// a lead that its next byte cannot legally follow is replaced alone, and each following
// continuation byte is replaced separately. For 0xE0 0x80 0xAF, 0xE0 may not be followed by 0x80,
// so the three bytes give three U+FFFD.
TEST(DecodeBody, ReplacesEachMaximalIllFormedUtf8Subpart) {
  const std::string f(kFffd);
  expect_decodes({
      {"utf-8", "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80", "\u4E2D\u6587 \U0001F600"},
      {"utf-8", "\xE4\xB8", f},  // cut off at the end
      {"utf-8",
       "\xE4\xB8"
       "A",
       f + "A"},  // cut off by ASCII, which stays
      {"utf-8",
       "\xF0\x9F\x98"
       "A",
       f + "A"},
      {"utf-8", "\xC0\xAF", f + f},  // overlong
      {"utf-8", "\xE0\x80\xAF", f + f + f},
      {"utf-8", "\xED\xA0\x80", f + f + f},          // surrogate
      {"utf-8", "\xF4\x90\x80\x80", f + f + f + f},  // above U+10FFFF
      {"utf-8", "\xF5\xF8\xFE\xFF", f + f + f + f},  // bytes that never start a sequence
      {"utf-8", "\x80\xBF", f + f},                  // lone continuation bytes
      {"utf-8", "\xE4\xB8\xE4\xB8\xAD", f + "\u4E2D"},
  });
}

// "中文" in GBK.
constexpr std::string_view kGbkChinese = "\xD6\xD0\xCE\xC4";

TEST(DecodeBody, ReadsAGbkBodyByItsDeclaredCharset) {
  const std::string body = std::string("{\"msg\":\"") + std::string(kGbkChinese) + "\"}";
  for (std::string_view content_type :
       {"application/json; charset=gbk", "text/html; charset=GB2312",
        "text/html; charset=gb18030"}) {
    EXPECT_EQ(decode_body(body, charset_label(content_type)), "{\"msg\":\"\u4E2D\u6587\"}")
        << content_type;
  }
  // Without a charset the same bytes are UTF-8: one U+FFFD for each of the four bad sequences.
  EXPECT_EQ(decode_body(body, charset_label("application/json")),
            "{\"msg\":\"" + repeat(kFffd, 4) + "\"}");
}

// Covers pair mappings, four-byte sequences up to U+10FFFF, and recovery. When a lead is followed
// by an ASCII byte, the lead gives U+FFFD and the ASCII byte is read again. When a four-byte
// sequence fails at its last byte, only the lead is replaced. For 0x81 0x30 0x81 'A': 0x81 gives
// U+FFFD, 0x30 is reread as 0, and 0x81 0x41 then forms a pair.
TEST(DecodeBody, FollowsTheGb18030Decoder) {
  const std::string f(kFffd);
  expect_decodes({
      {"gbk", "\x80", "\u20AC"},
      {"gbk", "\xA3\xA0", "\u3000"},  // glibc: U+E5E5
      {"gbk", "\xFE\x51", "\uE816"},  // glibc: U+20087
      {"gbk", "\xA6\xD9", "\uFE10"},  // GB18030-2022
      {"gb18030", "\x81\x30\x81\x30", "\u0080"},
      {"gb18030", "\x82\x35\x90\x37", "\u9FB4"},  // glibc 2.36 refuses it
      {"gb18030", "\x90\x30\x81\x30", "\U00010000"},
      {"gb18030", "\xE3\x32\x9A\x35", "\U0010FFFF"},
      {"gb18030", "\xE3\x32\x9A\x36", f},  // beyond Unicode: one error for four bytes
      {"gb18030", "\x84\x32\xA4\x30", f},  // between the two ranges
      {"gbk",
       "\xFF"
       "a",
       f + "a"},
      {"gbk", "\x81\"", f + "\""},  // an ASCII byte after a lead stays
      {"gbk", "\x81\x7F", f + "\x7F"},
      {"gbk", "\x81\xFF", f},
      {"gb18030",
       "\x81\x30"
       "A",
       f + "0A"},
      {"gb18030",
       "\x81\x30\x81"
       "A",
       f + "0\u4E04"},                 // 0x81 0x41 is a pair again
      {"gb18030", "\x81\x30\x81", f},  // cut off at the end: one error
      {"gbk", "a\xD6", "a" + f},
  });
}

// Single-byte tables give U+FFFD for unassigned bytes and never join a letter with a following
// accent. In the multi-byte decoders a bad trail byte in the ASCII range is emitted after the
// U+FFFD rather than swallowed, and some Big5 codes yield two code points. A non-empty iso-2022-kr
// body becomes a single U+FFFD.
TEST(DecodeBody, FollowsTheOtherLegacyDecoders) {
  const std::string f(kFffd);
  expect_decodes({
      // Single-byte tables, where glibc's own tables differ.
      {"latin1", "\x80\x81\x9F", "\u20AC\u0081\u0178"},
      {"windows-1253", "\xAA", f},
      {"windows-1255", "\xCA", "\u05BA"},
      {"windows-1258", "a\xEC", "a\u0301"},  // glibc would join them into U+00E1
      {"koi8-u", "\xAE\xBE", "\u045E\u040E"},
      {"macintosh", "\xF0", "\uF8FF"},
      {"x-mac-cyrillic", "\xFF", "\u20AC"},
      {"iso-8859-2", "\xA1", "\u0104"},
      {"iso-8859-3", "\xA5", f},
      {"x-user-defined", "a\x80\xFF", "a\uF780\uF7FF"},
      // Shift_JIS is the Windows variant.
      {"shift_jis", "\x82\xA0\x81\x60", "\u3042\uFF5E"},
      {"x-sjis", "\x87\x40\xFA\x40\xF0\x40", "\u2460\u2170\uE000"},
      {"shift_jis", "\x80\xA1\xA0", "\u0080\uFF61" + f},
      {"shift_jis", "\x82\"", f + "\""},
      {"euc-jp", "\xA4\xA2\xAD\xA1\xF9\xA1", "\u3042\u2460\u7E8A"},
      {"euc-jp", "\x8E\xB1\x8F\xB0\xA1", "\uFF71\u4E02"},
      {"euc-jp",
       "\xA4"
       "A\x8F\xB0"
       "A",
       f + "A" + f + "A"},
      {"iso-2022-jp", "\x1B$B\x24\x22\x1B(B!", "\u3042!"},
      {"iso-2022-jp", "\x1B(J\\~\x1B(I\x31", "\u00A5\u203E\uFF71"},
      {"iso-2022-jp",
       "a\x0E"
       "b\x1B(B\x1B(Bc",
       "a" + f + "b" + f + "c"},
      {"iso-2022-jp", "\x1B(X", f + "(X"},
      {"euc-kr", "\xB0\xA1\x81\x41", "\uAC00\uAC02"},
      {"euc-kr", "\xC9\x60", f + "`"},
      {"big5", "\xA4\x40\x87\x40\x8E\x69", "\u4E00\u43F0\u7BB8"},
      {"big5", "\x88\x62\x88\xA5", "\u00CA\u0304\u00EA\u030C"},
      {"big5", "\x80\xA4\"", f + f + "\""},
      {"iso-2022-kr", "abc", f},
  });
}

// The label utf-16 reads little-endian, and a BOM overrides a UTF-16 or UTF-8 label. Each unpaired
// surrogate gives U+FFFD and the next unit is kept. An odd final byte is one error, merged with a
// pending lead surrogate into a single U+FFFD.
TEST(DecodeBody, ReadsUtf16WithAndWithoutAByteOrderMark) {
  const std::string f(kFffd);
  expect_decodes({
      {"utf-16le", "h\0i\0"sv, "hi"},
      {"utf-16", "h\0i\0"sv, "hi"},
      {"utf-16be", "\0h\0i"sv, "hi"},
      {"utf-16be",
       "\xFF\xFE"
       "h\0i\0"sv,
       "hi"},
      {"utf-8", "\xFE\xFF\x4E\x2D"sv, "\u4E2D"},
      {"utf-16le", "\x3D\xD8\x00\xDE"sv, "\U0001F600"},
      {"utf-16le",
       "\x3D\xD8"
       "A\0"sv,
       f + "A"},  // leading surrogate without its pair
      {"utf-16le",
       "\x00\xDE"
       "A\0"sv,
       f + "A"},                        // trailing surrogate alone
      {"utf-16le", "h\0i"sv, "h" + f},  // odd last byte
      {"utf-16le", "\x3D\xD8x"sv, f},   // both at the end: one error
  });
}

// No bytes gives no output for every label, including replacement, which gives U+FFFD for a
// non-empty body.
TEST(DecodeBody, AnEmptyBodyIsEmptyText) {
  for (std::string_view label : {"utf-8", "gbk", "utf-16le", "utf-16be", "shift_jis", "iso-2022-jp",
                                 "windows-1252", "replacement", "x-user-defined"}) {
    EXPECT_EQ(decode_body("", label), "") << label;
  }
}

// Re-decoding each result as UTF-8 must change nothing. That holds only if the result has no
// ill-formed sequence and does not begin with U+FEFF, because a leading UTF-8 BOM would be
// stripped.
TEST(DecodeBody, AlwaysYieldsWellFormedUtf8) {
  std::string bytes;
  unsigned state = 1;
  for (int i = 0; i < 4096; ++i) {
    // The fixed seed makes the same 4096 bytes on every run. r keeps the state's higher bits.
    state = state * 1103515245 + 12345;
    // When r % 4 is 0, r / 4 % 8 picks one of the eight listed characters; for r = 8, index 2
    // gives '('. Otherwise the byte is 0x80 combined with seven bits of r, so it is always a high
    // byte.
    const unsigned r = state >> 16;
    // Mostly high bytes, with the ASCII bytes that matter to the multi-byte decoders.
    bytes += static_cast<char>(r % 4 == 0 ? "\x1B$(@B0\"A"[r / 4 % 8] : 0x80 | (r / 4 % 128));
  }
  for (std::string_view label :
       {"utf-8", "gbk", "gb18030", "big5", "shift_jis", "euc-jp", "iso-2022-jp", "euc-kr",
        "utf-16le", "utf-16be", "windows-1255", "windows-1258", "x-user-defined"}) {
    const std::string text = decode_body(bytes, label);
    EXPECT_FALSE(text.empty()) << label;
    EXPECT_EQ(decode_body(text, "utf-8"), text) << label;
  }
}

// Eight threads decode at once. Each writes only its own element of results, which is sized before
// any thread starts, so the references stay valid.
TEST(DecodeBody, BuildsItsTablesOnceUnderConcurrentFirstUse) {
  const std::string body = repeat(kGbkChinese, 100);
  const std::string expected = repeat("\u4E2D\u6587", 100);
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (std::string& result : results) {
    threads.emplace_back([&] { result = decode_body(body, "gbk"); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace vantori::text
