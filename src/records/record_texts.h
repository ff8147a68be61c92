/*
 * Collects the fixed texts that the record readers and writers share: JSON member names,
 * expectation phrases, the text reader's syntax-fault texts, and small builders that put failure
 * texts together. The builders only join strings, and the caller chooses which found-value
 * description goes with which expectation. For example, invalid_type(found_integer("5"),
 * kExpectingString) gives "invalid type: integer `5`, expected a string". Texts of the text reader
 * then get the position suffix from at_position.
 */
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Fixed texts of the records: field names, expectations, failure texts and the descriptions
// of a value found where another was expected.
namespace vantori::records::texts {

// Field names, as keys and in failure texts.
inline constexpr std::string_view kUrl = "url";
inline constexpr std::string_view kMethod = "method";
inline constexpr std::string_view kHeader = "header";
inline constexpr std::string_view kBody = "body";
inline constexpr std::string_view kStatus = "status";
// The response writer emits this last, after kBody; the request writer uses only url, method,
// header and body.
inline constexpr std::string_view kError = "error";

// What a reader expected.
inline constexpr std::string_view kExpectingHttpRequest = "struct HttpRequest";
// Used when an array has fewer than four elements, with the count put in front: invalid_length(2,
// kExpectingHttpRequestLength) gives "invalid length 2, expected struct HttpRequest with 4
// elements".
inline constexpr std::string_view kExpectingHttpRequestLength =
    "struct HttpRequest with 4 elements";
inline constexpr std::string_view kExpectingHttpResponse = "struct HttpResponse";
inline constexpr std::string_view kExpectingHttpResponseLength =
    "struct HttpResponse with 4 elements";
// Used only after four elements have been read and more remain, so a five-element array reports
// its full count against this phrase.
inline constexpr std::string_view kExpectingFewerElements = "fewer elements in array";
inline constexpr std::string_view kExpectingString = "a string";
inline constexpr std::string_view kExpectingMap = "a map";
inline constexpr std::string_view kExpectingI32 = "i32";

// Used when something other than white space follows the one value; at_position then adds where
// that text starts.
inline constexpr std::string_view kTrailingCharacters = "trailing characters";

// Syntax faults of the text reader.
inline constexpr std::string_view kEndOfInput = "unexpected end of input";
// Each of these is a bare text; the text reader passes it through at_position before it becomes a
// failure.
inline constexpr std::string_view kExpectedValue = "expected a JSON value";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedCommaOrBrace = "expected `,` or `}`";
inline constexpr std::string_view kExpectedCommaOrBracket = "expected `,` or `]`";
inline constexpr std::string_view kKeyMustBeString = "expected a string as object key";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kInvalidLiteral = "invalid literal";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidUnicodeEscape = "invalid \\u escape";
inline constexpr std::string_view kLoneSurrogate = "lone surrogate in \\u escape";
inline constexpr std::string_view kControlCharacter = "control character in string";
inline constexpr std::string_view kInvalidUtf8 = "invalid UTF-8 in string";

// Descriptions of the value found.
inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundArray = "array";
inline constexpr std::string_view kFoundObject = "object";
inline constexpr std::string_view kFoundBinary = "binary data";
inline constexpr std::string_view kFoundNothing = "no value";
// Describes the value found, not the one expected; it goes in the first slot of invalid_type or
// invalid_value.
inline std::string found_boolean(bool value) {
  return value ? "boolean `true`" : "boolean `false`";
}
// Takes the number's text as written, so nothing is reformatted: found_integer("-7") is "integer
// `-7`".
inline std::string found_integer(std::string_view digits) {
  return "integer `" + std::string(digits) + "`";
}
inline std::string found_float(std::string_view number) {
  return "floating point `" + std::string(number) + "`";
}
// `quoted` is the string as JSON writes it, quotes included.
inline std::string found_string(std::string_view quoted) { return "string " + std::string(quoted); }

// invalid_type is for a value of the wrong kind; invalid_value is for a value of the right kind
// whose content is refused. Both put the found description first.
inline std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}
inline std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}
// std::to_string writes the count in plain decimal, with no grouping.
inline std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}
inline std::string duplicate_field(std::string_view field) {
  return "duplicate field `" + std::string(field) + "`";
}
// Callers name the first absent field in field order, so only one missing field is ever reported.
inline std::string missing_field(std::string_view field) {
  return "missing field `" + std::string(field) + "`";
}
inline std::string at_position(std::string_view text, std::size_t line, std::size_t column) {
  return std::string(text) + " at line " + std::to_string(line) + " column " +
         std::to_string(column);
}

}  // namespace vantori::records::texts
