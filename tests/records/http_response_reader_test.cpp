/*
 * Tests deserialize_http_response, which reads an HttpResponse with status, header, body and error
 * from raw reply text or bytes, doing the JSON syntax work itself. Every failure ends with " at
 * line L column C", with 1-based lines and columns that count characters, not bytes. Suites cover
 * the accepted forms, the status range, UTF-8 and escapes, record-rule failures, status type and
 * range failures, and syntax failures. Separate tests cover deep nesting and the byte-span
 * overload.
 */
#include <gtest/gtest.h>

#include <vector>

#include "records/records.h"

namespace vantori::records {
namespace {

// A successful read becomes "(read)", so it never equals an expected failure text.
std::string failure_of(const Result<HttpResponse>& result) {
  return result ? "(read)" : result.error();
}

// The text is a std::string rather than a C string, so cases can hold an embedded NUL and raw
// non-UTF-8 bytes.
struct ReadCase {
  const char* name;
  std::string text;
  HttpResponse expected;
};

class ReadsHttpResponse : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadsHttpResponse, IntoTheRecord) {
  auto result = deserialize_http_response(GetParam().text);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, GetParam().expected);
}

// Every case in the Forms suite except the last must yield this record.
const HttpResponse kOk{200, {{"content-type", "application/json"}}, R"({"code":100})", ""};

INSTANTIATE_TEST_SUITE_P(
    Forms, ReadsHttpResponse,
    ::testing::Values(
        ReadCase{"ObjectInWhiteSpace",
                 " \t\r\n{\"status\":200,\"header\":{\"content-type\":\"application/json\"},"
                 "\"body\":\"{\\\"code\\\":100}\",\"error\":\"\"} \t\r\n",
                 kOk},
        ReadCase{"MembersInAnyOrderWithSpaces",
                 R"({ "error" : "" , "body" : "{\"code\":100}" ,
                      "header" : { "content-type" : "application/json" } , "status" : 200 })",
                 kOk},
        ReadCase{"ArrayOfFour", R"([200,{"content-type":"application/json"},"{\"code\":100}",""])",
                 kOk},
        ReadCase{"UnknownKeysSkippedWithTheirValues",
                 R"({"x":{"a":[1,-2.5e3,{"b":null}],"c":true,"d":"\u00e9"},"status":200,"y":[],
                     "header":{"content-type":"application/json"},"z":{},"body":"{\"code\":100}",
                     "error":"","status_":"200","Status":false})",
                 kOk},
        ReadCase{
            "KeysMatchedAfterUnescaping",
            R"({"st\u0061tus":200,"header":{"content-type":"application/json"},"body":"{\"code\":100}","\u0065rror":""})",
            kOk},
        ReadCase{"RepeatedHeaderNameKeepsTheLaterValue",
                 R"([500,{"set-cookie":"a=1","Set-Cookie":"c=3","set-cookie":"b=2"},"","boom"])",
                 HttpResponse{500, {{"set-cookie", "b=2"}, {"Set-Cookie", "c=3"}}, "", "boom"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole i32 range is accepted, from -2147483648 to 2147483647. "-0" reads as 0.
INSTANTIATE_TEST_SUITE_P(
    Status, ReadsHttpResponse,
    ::testing::Values(ReadCase{"Lowest", "[-2147483648,{},\"\",\"\"]", {INT32_MIN, {}, "", ""}},
                      ReadCase{"Highest", "[2147483647,{},\"\",\"\"]", {INT32_MAX, {}, "", ""}},
                      ReadCase{"MinusOne", "[-1,{},\"\",\"\"]", {-1, {}, "", ""}},
                      ReadCase{"MinusZero", "[-0,{},\"\",\"\"]", {0, {}, "", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Utf8, ReadsHttpResponse,
    ::testing::Values(
        ReadCase{"RawMultibyte",
                 "[1,{\"名\":\"值\"},\"中文 é 😀\",\"\x7f\"]",
                 {1, {{"名", "值"}}, "中文 é 😀", "\x7f"}},
        ReadCase{"Escapes",
                 R"([1,{},"\u4e2d\u00e9\ud83d\ude00\uD83D\uDE00","\"\\\/\b\f\n\r\t"])",
                 {1, {}, "中é😀😀", "\"\\/\b\f\n\r\t"}},
        ReadCase{"EscapedNul", R"([1,{},"a\u0000b",""])", {1, {}, std::string("a\0b", 3), ""}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
  const char* name;
  std::string text;
  const char* failure;
};

class RejectsHttpResponse : public ::testing::TestWithParam<FailureCase> {};

// The expected text includes the position, so a shifted line or column fails as surely as changed
// wording.
TEST_P(RejectsHttpResponse, WithTheFailureTextAndPosition) {
  EXPECT_EQ(failure_of(deserialize_http_response(GetParam().text)), GetParam().failure);
}

// Positions point at a fixed place for each kind of fault. Trailing data is reported at its first
// character: column 14 for the x after 13 characters. Length and missing-field faults are reported
// at the closing bracket or brace. A duplicate is reported at the repeated key's opening quote,
// before its value is read. A type fault is reported at the value's first character. In
// [1,{"é":"ü"},"日本",5], the 5 is column 19 because é, ü, 日 and 本 each count as one column.
INSTANTIATE_TEST_SUITE_P(
    Record, RejectsHttpResponse,
    ::testing::Values(
        FailureCase{"CharacterAfterTheValue", R"([1,{},"",""] x)",
                    "trailing characters at line 1 column 14"},
        FailureCase{"SecondValueOnANewLine",
                    "{\"status\":1,\"header\":{},\"body\":\"\",\"error\":\"\"}\n{}",
                    "trailing characters at line 2 column 1"},
        FailureCase{"FifthElement", R"([1,{},"","",5])", "trailing characters at line 1 column 13"},
        FailureCase{
            "ThreeElements", R"([1,{},""])",
            "invalid length 3, expected struct HttpResponse with 4 elements at line 1 column 9"},
        FailureCase{
            "EmptyArray", "[]",
            "invalid length 0, expected struct HttpResponse with 4 elements at line 1 column 2"},
        FailureCase{"ErrorMissing", R"({"status":1,"header":{},"body":""})",
                    "missing field `error` at line 1 column 34"},
        FailureCase{"FirstMissingInFieldOrder", R"({"body":"","x":1 })",
                    "missing field `status` at line 1 column 18"},
        FailureCase{"EmptyObject", "{}", "missing field `status` at line 1 column 2"},
        FailureCase{"StatusTwice", R"({"status":1,"status":2})",
                    "duplicate field `status` at line 1 column 13"},
        FailureCase{"RepeatCaughtBeforeItsValue", R"({"error":"","error":null})",
                    "duplicate field `error` at line 1 column 13"},
        FailureCase{"Null", "null",
                    "invalid type: null, expected struct HttpResponse at line 1 column 1"},
        FailureCase{"StringAfterSpaces", "  \"x\"",
                    R"(invalid type: string "x", expected struct HttpResponse at line 1 column 3)"},
        FailureCase{"Number", "42",
                    "invalid type: integer `42`, expected struct HttpResponse at line 1 column 1"},
        FailureCase{"HeaderNull", R"([1,null,"",""])",
                    "invalid type: null, expected a map at line 1 column 4"},
        FailureCase{"HeaderArray", R"([1,["a"],"",""])",
                    "invalid type: array, expected a map at line 1 column 4"},
        FailureCase{"HeaderValueNumber", R"([1,{"a":5},"",""])",
                    "invalid type: integer `5`, expected a string at line 1 column 9"},
        FailureCase{"BodyNull", R"([1,{},null,""])",
                    "invalid type: null, expected a string at line 1 column 7"},
        FailureCase{"ErrorNumber", R"([1,{},"",0])",
                    "invalid type: integer `0`, expected a string at line 1 column 10"},
        FailureCase{"ErrorObject", R"({"error":{"a":1}})",
                    "invalid type: object, expected a string at line 1 column 10"},
        FailureCase{"TypeFaultBeforeTheRestIsRead", R"({"status":true, garbage)",
                    "invalid type: boolean `true`, expected i32 at line 1 column 11"},
        FailureCase{"PositionOnALaterLine", "{\n  \"status\": \"200\"\n}",
                    R"(invalid type: string "200", expected i32 at line 2 column 13)"},
        FailureCase{"ColumnsCountCharacters", R"([1,{"é":"ü"},"日本",5])",
                    "invalid type: integer `5`, expected a string at line 1 column 19"}),
    [](const auto& info) { return std::string(info.param.name); });

// A float fails even when its value is integral, as with 200.0 and 2e2, and so does a quoted
// "200". Integers outside i32 fail as "invalid value" instead of "invalid type", quoted as
// written, even beyond 64 bits. Every status fault is reported at the value's first character.
INSTANTIATE_TEST_SUITE_P(
    Status, RejectsHttpResponse,
    ::testing::Values(
        FailureCase{"Fraction", R"([200.0,{},"",""])",
                    "invalid type: floating point `200.0`, expected i32 at line 1 column 2"},
        FailureCase{"Exponent", R"([2e2,{},"",""])",
                    "invalid type: floating point `2e2`, expected i32 at line 1 column 2"},
        FailureCase{"String", R"(["200",{},"",""])",
                    R"(invalid type: string "200", expected i32 at line 1 column 2)"},
        FailureCase{"AboveRange", R"([2147483648,{},"",""])",
                    "invalid value: integer `2147483648`, expected i32 at line 1 column 2"},
        FailureCase{"BelowRange", R"([-2147483649,{},"",""])",
                    "invalid value: integer `-2147483649`, expected i32 at line 1 column 2"},
        FailureCase{"BeyondSixtyFourBits", R"({"status":123456789012345678901234567890})",
                    "invalid value: integer `123456789012345678901234567890`, expected i32 at line "
                    "1 column 11"},
        FailureCase{"Null", R"([null,{},"",""])",
                    "invalid type: null, expected i32 at line 1 column 2"},
        FailureCase{"Boolean", R"([false,{},"",""])",
                    "invalid type: boolean `false`, expected i32 at line 1 column 2"},
        FailureCase{"Array", R"([[],{},"",""])",
                    "invalid type: array, expected i32 at line 1 column 2"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Syntax, RejectsHttpResponse,
    ::testing::Values(
        FailureCase{"Empty", "", "unexpected end of input at line 1 column 1"},
        FailureCase{"OnlySpaces", "   ", "unexpected end of input at line 1 column 4"},
        FailureCase{"CutInAString", R"([1,{},"abc)", "unexpected end of input at line 1 column 11"},
        FailureCase{"CutAfterFourElements", R"([1,{},"","")",
                    "unexpected end of input at line 1 column 12"},
        FailureCase{"CutLiteral", "nul", "unexpected end of input at line 1 column 4"},
        FailureCase{"TrailingCommaInObject", R"({"status":1,})",
                    "trailing comma at line 1 column 13"},
        FailureCase{"TrailingCommaInArray", R"([1,{},"","",])",
                    "trailing comma at line 1 column 13"},
        FailureCase{"TrailingCommaInSkippedValue", R"({"x":[1,2,],"status":1})",
                    "trailing comma at line 1 column 11"},
        FailureCase{"NoColon", R"({"status" 1})", "expected `:` at line 1 column 11"},
        FailureCase{"BareKey", "{status:1}", "expected a string as object key at line 1 column 2"},
        FailureCase{"NoCommaInObject", R"({"status":1 "header":{}})",
                    "expected `,` or `}` at line 1 column 13"},
        FailureCase{"NoCommaInArray", "[1 {}", "expected `,` or `]` at line 1 column 4"},
        FailureCase{"MissingValue", R"({"x":})", "expected a JSON value at line 1 column 6"},
        FailureCase{"BadLiteral", R"({"x":tru})", "invalid literal at line 1 column 9"},
        FailureCase{"LeadingZero", R"([01,{},"",""])", "invalid number at line 1 column 3"},
        FailureCase{"LoneMinus", R"([-,{},"",""])", "invalid number at line 1 column 3"},
        FailureCase{"NoFractionDigits", R"([1.,{},"",""])", "invalid number at line 1 column 4"},
        FailureCase{"NoExponentDigits", R"({"x":1e+})", "invalid number at line 1 column 9"},
        FailureCase{"UnknownEscape", R"([1,{},"\x",""])", "invalid escape at line 1 column 9"},
        FailureCase{"BadHexDigit", R"([1,{},"\u12G4",""])",
                    "invalid \\u escape at line 1 column 12"},
        FailureCase{"LoneHighSurrogate", R"([1,{},"\ud800",""])",
                    "lone surrogate in \\u escape at line 1 column 8"},
        FailureCase{"LoneLowSurrogate", R"([1,{},"\udc00",""])",
                    "lone surrogate in \\u escape at line 1 column 8"},
        FailureCase{"HighSurrogateThenOther", R"([1,{},"\ud800\u0041",""])",
                    "lone surrogate in \\u escape at line 1 column 14"},
        FailureCase{"RawControlCharacter", "[1,{},\"a\tb\",\"\"]",
                    "control character in string at line 1 column 9"},
        FailureCase{"InvalidByte", "[1,{},\"\xff\",\"\"]",
                    "invalid UTF-8 in string at line 1 column 8"},
        FailureCase{"OverlongSolidus", "[1,{},\"\xc0\xaf\",\"\"]",
                    "invalid UTF-8 in string at line 1 column 8"},
        FailureCase{"EncodedSurrogate", "[1,{},\"\xed\xa0\x80\",\"\"]",
                    "invalid UTF-8 in string at line 1 column 8"},
        FailureCase{"AboveU10FFFF", "[1,{},\"\xf4\x90\x80\x80\",\"\"]",
                    "invalid UTF-8 in string at line 1 column 8"},
        FailureCase{"CutSequence", "[1,{},\"\xe4\xb8\",\"\"]",
                    "invalid UTF-8 in string at line 1 column 8"},
        FailureCase{"NulAfterTheValue", std::string("[1,{},\"\",\"\"]\0", 13),
                    "trailing characters at line 1 column 13"},
        FailureCase{"NonAsciiOutsideAString", "[1,{},\"\",\"\"]\xc2\xa0",
                    "trailing characters at line 1 column 13"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeserializeHttpResponse, SkipsDeeplyNestedUnknownValues) {
  // Nesting depth of the skipped value: 200000 opening brackets followed by as many closing ones.
  constexpr int kDepth = 200000;
  std::string nested = std::string(kDepth, '[') + std::string(kDepth, ']');
  // A skipped value nested this deep still reads, and the fields after it give the record.
  auto result = deserialize_http_response(R"({"x":)" + nested +
                                          R"(,"status":1,"header":{},"body":"","error":""})");
  ASSERT_TRUE(result.ok()) << result.error();
  // Unclosed braces fail at column 7, the second '{', where a key string was required, with no
  // descent any further into the nesting.
  EXPECT_EQ(failure_of(deserialize_http_response(R"({"x":)" + std::string(kDepth, '{'))),
            "expected a string as object key at line 1 column 7");
}

// The byte-span overload reads the payload bytes as the same text the string overload takes and
// gives the same record.
TEST(DeserializeHttpResponse, ReadsThePayloadBytesAsText) {
  std::string text = R"([404,{"a":"b"},"not found",""])";
  std::vector<std::uint8_t> payload(text.begin(), text.end());
  auto result = deserialize_http_response(std::span<const std::uint8_t>(payload));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, (HttpResponse{404, {{"a", "b"}}, "not found", ""}));
}

}  // namespace
}  // namespace vantori::records
