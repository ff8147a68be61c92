// The exact reader behind deserialize_http_response: a small streaming JSON reader that
// stops at the first fault and says where it is. A general JSON library cannot give these
// failure texts and positions, nor tell a repeated key from a single one.
#include <charconv>
#include <string>

#include "records/json_string.h"
#include "records/record_texts.h"
#include "records/records.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace vantori::records {
namespace {

// The first fault ends the reading; it carries its byte offset until the text is made.
struct ReadFault {
  std::string text;
  std::size_t offset;
};

using text::is_ascii_digit;

class ResponseReader {
 public:
  explicit ResponseReader(std::string_view text) : text_(text) {}

  HttpResponse read() {
    skip_white_space();
    HttpResponse response;
    if (at_end()) fail(texts::kEndOfInput);
    if (peek() == '{') {
      response = read_object();
    } else if (peek() == '[') {
      response = read_array();
    } else {
      fail_invalid_type(texts::kExpectingHttpResponse);
    }
    skip_white_space();
    if (!at_end()) fail(texts::kTrailingCharacters);
    return response;
  }

 private:
  enum Field { status, header, body, error, field_count };

  bool at_end() const { return at_ >= text_.size(); }
  char peek() const { return text_[at_]; }

  [[noreturn]] void fail(std::string_view text) { fail_at(std::string(text), at_); }
  [[noreturn]] void fail_at(std::string text, std::size_t offset) {
    throw ReadFault{std::move(text), offset};
  }
  // Reads the scalar at the cursor to describe it; an array or an object is named only.
  [[noreturn]] void fail_invalid_type(std::string_view expected) {
    std::size_t start = at_;
    fail_at(texts::invalid_type(describe_value(), expected), start);
  }

  void skip_white_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      ++at_;
    }
  }

  // The cursor stands on the first character of a value.
  std::string describe_value() {
    if (at_end()) fail(texts::kEndOfInput);
    switch (peek()) {
      case '{':
        return std::string(texts::kFoundObject);
      case '[':
        return std::string(texts::kFoundArray);
      case '"': {
        std::string quoted;
        append_json_string(quoted, read_string());
        return texts::found_string(quoted);
      }
      case 't':
        read_literal("true");
        return texts::found_boolean(true);
      case 'f':
        read_literal("false");
        return texts::found_boolean(false);
      case 'n':
        read_literal("null");
        return std::string(texts::kFoundNull);
      default:
        break;
    }
    if (peek() == '-' || is_ascii_digit(peek())) {
      Number number = read_number();
      return number.integral ? texts::found_integer(number.text) : texts::found_float(number.text);
    }
    fail(texts::kExpectedValue);
  }

  void read_literal(std::string_view word) {
    for (char expected : word) {
      if (at_end()) fail(texts::kEndOfInput);
      if (peek() != expected) fail(texts::kInvalidLiteral);
      ++at_;
    }
  }

  struct Number {
    std::string_view text;
    bool integral;
  };

  void read_digits() {
    if (at_end()) fail(texts::kEndOfInput);
    if (!is_ascii_digit(peek())) fail(texts::kInvalidNumber);
    while (!at_end() && is_ascii_digit(peek())) ++at_;
  }

  Number read_number() {
    std::size_t start = at_;
    bool integral = true;
    if (peek() == '-') ++at_;
    if (!at_end() && peek() == '0') {
      ++at_;
      if (!at_end() && is_ascii_digit(peek())) fail(texts::kInvalidNumber);  // no leading zeros
    } else {
      read_digits();
    }
    if (!at_end() && peek() == '.') {
      integral = false;
      ++at_;
      read_digits();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      ++at_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++at_;
      read_digits();
    }
    return {text_.substr(start, at_ - start), integral};
  }

  unsigned read_hex4() {
    unsigned unit = 0;
    for (int digit = 0; digit < 4; ++digit) {
      if (at_end()) fail(texts::kEndOfInput);
      char c = peek();
      unsigned value;
      if (is_ascii_digit(c)) {
        value = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        value = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        value = c - 'A' + 10;
      } else {
        fail(texts::kInvalidUnicodeEscape);
      }
      unit = unit * 16 + value;
      ++at_;
    }
    return unit;
  }

  // After the backslash of a \u escape; a surrogate pair makes one code point.
  unsigned read_unicode_escape(std::size_t escape_start) {
    ++at_;  // the u
    unsigned unit = read_hex4();
    if (unit >= 0xDC00 && unit <= 0xDFFF) fail_at(std::string(texts::kLoneSurrogate), escape_start);
    if (unit < 0xD800 || unit > 0xDBFF) return unit;
    if (text_.substr(at_, 2) != "\\u") fail_at(std::string(texts::kLoneSurrogate), escape_start);
    std::size_t low_start = at_;
    at_ += 2;
    unsigned low = read_hex4();
    if (low < 0xDC00 || low > 0xDFFF) fail_at(std::string(texts::kLoneSurrogate), low_start);
    return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  }

  void read_escape(std::string& out) {
    std::size_t escape_start = at_;
    ++at_;  // the backslash
    if (at_end()) fail(texts::kEndOfInput);
    switch (peek()) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u':
        text::append_utf8(out, read_unicode_escape(escape_start));
        return;
      default:
        fail(texts::kInvalidEscape);
    }
    ++at_;
  }

  // Copies one UTF-8 sequence of two to four bytes, rejecting overlong forms, surrogates and
  // code points above U+10FFFF.
  void read_multibyte(std::string& out) {
    text::Utf8Sequence sequence = text::read_utf8_sequence(text_.substr(at_));
    if (!sequence.well_formed) fail(texts::kInvalidUtf8);
    out.append(text_, at_, sequence.length);
    at_ += sequence.length;
  }

  // The cursor stands on the opening quote.
  std::string read_string() {
    ++at_;
    std::string out;
    while (true) {
      if (at_end()) fail(texts::kEndOfInput);
      auto byte = static_cast<unsigned char>(peek());
      if (byte == '"') {
        ++at_;
        return out;
      }
      if (byte == '\\') {
        read_escape(out);
      } else if (byte < 0x20) {
        fail(texts::kControlCharacter);
      } else if (byte < 0x80) {
        std::size_t plain_from = at_;
        while (!at_end() && static_cast<unsigned char>(peek()) >= 0x20 && peek() != '"' &&
               peek() != '\\' && static_cast<unsigned char>(peek()) < 0x80) {
          ++at_;
        }
        out.append(text_, plain_from, at_ - plain_from);
      } else {
        read_multibyte(out);
      }
    }
  }

  // Checks a value that no field takes. Arrays and objects are walked with a stack of
  // their kinds, so a deeply nested value cannot exhaust the call stack.
  void skip_value() {
    std::string open;  // '{' or '[' for each container around the cursor
    while (true) {
      skip_white_space();
      if (at_end()) fail(texts::kEndOfInput);
      char c = peek();
      if (c == '{' || c == '[') {
        ++at_;
        skip_white_space();
        if (!at_end() && peek() == (c == '{' ? '}' : ']')) {
          ++at_;  // empty container, a complete value
        } else {
          open += c;
          if (c == '{') read_member_key();
          continue;
        }
      } else if (c == '"') {
        read_string();
      } else if (c == 't' || c == 'f' || c == 'n' || c == '-' || is_ascii_digit(c)) {
        describe_value();
      } else {
        fail(texts::kExpectedValue);
      }
      // A value is complete: close what it completes, or go on to the next member/element.
      while (true) {
        if (open.empty()) return;
        skip_white_space();
        if (at_end()) fail(texts::kEndOfInput);
        bool in_object = open.back() == '{';
        char close = in_object ? '}' : ']';
        if (peek() == close) {
          ++at_;
          open.pop_back();
          continue;
        }
        if (peek() != ',')
          fail(in_object ? texts::kExpectedCommaOrBrace : texts::kExpectedCommaOrBracket);
        ++at_;
        skip_white_space();
        if (!at_end() && peek() == close) fail(texts::kTrailingComma);
        if (in_object) read_member_key();
        break;
      }
    }
  }

  // A key and its colon; the cursor is left on the member's value.
  std::string read_member_key() {
    skip_white_space();
    if (at_end()) fail(texts::kEndOfInput);
    if (peek() != '"') fail(texts::kKeyMustBeString);
    std::string key = read_string();
    skip_white_space();
    if (at_end()) fail(texts::kEndOfInput);
    if (peek() != ':') fail(texts::kExpectedColon);
    ++at_;
    skip_white_space();
    return key;
  }

  std::int32_t read_status() {
    if (at_end()) fail(texts::kEndOfInput);
    if (peek() != '-' && !is_ascii_digit(peek())) fail_invalid_type(texts::kExpectingI32);
    std::size_t start = at_;
    Number number = read_number();
    if (!number.integral) {
      fail_at(texts::invalid_type(texts::found_float(number.text), texts::kExpectingI32), start);
    }
    std::int32_t status = 0;
    auto [end, error] =
        std::from_chars(number.text.data(), number.text.data() + number.text.size(), status);
    if (error != std::errc() || end != number.text.data() + number.text.size()) {
      fail_at(texts::invalid_value(texts::found_integer(number.text), texts::kExpectingI32), start);
    }
    return status;
  }

  std::string read_text_value() {
    if (at_end()) fail(texts::kEndOfInput);
    if (peek() != '"') fail_invalid_type(texts::kExpectingString);
    return read_string();
  }

  // Header object: every value a string; a repeated name keeps its later value.
  HeaderMap read_header() {
    if (at_end()) fail(texts::kEndOfInput);
    if (peek() != '{') fail_invalid_type(texts::kExpectingMap);
    ++at_;
    HeaderMap header;
    skip_white_space();
    if (at_end() || peek() != '}') {
      do {
        std::string name = read_member_key();
        header.insert_or_assign(std::move(name), read_text_value());
      } while (next_member());
    }
    ++at_;  // the closing brace
    return header;
  }

  // After a member's value: true on a comma with another member to come; false with the
  // cursor left on the closing brace.
  bool next_member() {
    skip_white_space();
    if (at_end()) fail(texts::kEndOfInput);
    if (peek() == '}') return false;
    if (peek() != ',') fail(texts::kExpectedCommaOrBrace);
    ++at_;
    skip_white_space();
    if (!at_end() && peek() == '}') fail(texts::kTrailingComma);
    return true;
  }

  void read_field(Field field, HttpResponse& into) {
    switch (field) {
      case status:
        into.status = read_status();
        break;
      case header:
        into.header = read_header();
        break;
      case body:
        into.body = read_text_value();
        break;
      case error:
        into.error = read_text_value();
        break;
      case field_count:
        break;
    }
  }

  static constexpr std::string_view kFieldNames[field_count] = {texts::kStatus, texts::kHeader,
                                                                texts::kBody, texts::kError};

  HttpResponse read_object() {
    ++at_;
    HttpResponse response;
    bool seen[field_count] = {};
    skip_white_space();
    if (at_end() || peek() != '}') {
      do {
        std::size_t key_start = at_;
        std::string key = read_member_key();
        int field = 0;
        while (field < field_count && key != kFieldNames[field]) ++field;
        if (field == field_count) {
          skip_value();
          continue;
        }
        if (seen[field]) fail_at(texts::duplicate_field(kFieldNames[field]), key_start);
        seen[field] = true;
        read_field(static_cast<Field>(field), response);
      } while (next_member());
    }
    // The cursor stands on the closing brace, where a missing field is reported.
    for (int field = 0; field < field_count; ++field) {
      if (!seen[field]) fail(texts::missing_field(kFieldNames[field]));
    }
    ++at_;
    return response;
  }

  HttpResponse read_array() {
    ++at_;
    HttpResponse response;
    for (int field = 0; field < field_count; ++field) {
      skip_white_space();
      if (at_end()) fail(texts::kEndOfInput);
      if (peek() == ']') {
        fail(texts::invalid_length(field, texts::kExpectingHttpResponseLength));
      }
      if (field > 0) {
        if (peek() != ',') fail(texts::kExpectedCommaOrBracket);
        ++at_;
        skip_white_space();
        if (!at_end() && peek() == ']') fail(texts::kTrailingComma);
      }
      read_field(static_cast<Field>(field), response);
    }
    skip_white_space();
    if (at_end()) fail(texts::kEndOfInput);
    if (peek() == ',') {
      ++at_;
      skip_white_space();
      if (at_end()) fail(texts::kEndOfInput);
      if (peek() == ']') fail(texts::kTrailingComma);
      fail(texts::kTrailingCharacters);  // a fifth element
    }
    if (peek() != ']') fail(texts::kExpectedCommaOrBracket);
    ++at_;
    return response;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// Lines count line feeds; columns count characters, so a continuation byte of UTF-8 does
// not move the column.
std::string with_position(const ReadFault& fault, std::string_view text) {
  std::size_t line = 1, column = 1;
  for (std::size_t at = 0; at < fault.offset && at < text.size(); ++at) {
    auto byte = static_cast<unsigned char>(text[at]);
    if (byte == '\n') {
      ++line;
      column = 1;
    } else if ((byte & 0xC0) != 0x80) {
      ++column;
    }
  }
  return texts::at_position(fault.text, line, column);
}

}  // namespace

Result<HttpResponse> deserialize_http_response(std::string_view text) {
  try {
    return ResponseReader(text).read();
  } catch (const ReadFault& fault) {
    return failure(with_position(fault, text));
  }
}

Result<HttpResponse> deserialize_http_response(std::span<const std::uint8_t> payload) {
  return deserialize_http_response(
      std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

}  // namespace vantori::records
