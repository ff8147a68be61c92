/*
 * Tests read_http_request, which turns an argument the bridge has already parsed into an
 * HttpRequest. It accepts either an object with url, method, header and body, or a four-element
 * array in that order. Parameterised suites pair each input with the record it yields or with its
 * exact failure text, which carries no line or column. Further tests drive visit_http_request_map
 * with members in a chosen order, which is how repeated keys are reached, and check the field-name
 * lookup and the record names used in failure texts.
 */
#include <gtest/gtest.h>

#include <vector>

#include "records/records.h"

namespace vantori::records {
namespace {

// The argument value as the command bridge hands it over: already parsed.
Result<HttpRequest> read(std::string_view json_text) {
  // Json::parse throws on malformed text. Every input here is valid JSON, so only the record's
  // rules are under test.
  return read_http_request(Json::parse(json_text));
}

// Folds a result into one string. A read that succeeds becomes "(read)", which differs from every
// expected failure text.
std::string failure_of(const Result<HttpRequest>& result) {
  return result ? "(read)" : result.error();
}

// Both accepted forms in the first cases must yield this record, with an empty header map and an
// empty body.
const HttpRequest kGet{"https://api.example.com/srv/qxConnv2?cid=1&sign=ab", "GET", {}, ""};

struct ReadCase {
  const char* name;
  const char* json;
  HttpRequest expected;
};

class ReadsHttpRequest : public ::testing::TestWithParam<ReadCase> {};

// Each case must read successfully, and the record must equal the expected one field by field.
TEST_P(ReadsHttpRequest, IntoTheRecord) {
  auto result = read(GetParam().json);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ReadsHttpRequest,
    ::testing::Values(
        ReadCase{"ObjectWithEmptyHeaderAndBody",
                 R"({"url":"https://api.example.com/srv/qxConnv2?cid=1&sign=ab","method":"GET",
                     "header":{},"body":""})",
                 kGet},
        ReadCase{"ArrayOfFour",
                 R"(["https://api.example.com/srv/qxConnv2?cid=1&sign=ab","GET",{},""])", kGet},
        ReadCase{
            "UnknownKeysOfAnyTypeSkipped",
            R"({"timeout":30,"URL":null,"extra":[{"url":5}],"url":"https://api.example.com/srv/qxConnv2?cid=1&sign=ab",
                     "method":"GET","header":{},"body":"","Body":{}})",
            kGet},
        ReadCase{
            "TextsKeptUnchanged",
            R"({"url":"  not a url ","method":"get","header":{"Content-Type":"a","content-type":"b","X-名":"值"},
                     "body":"{\"a\":\"\u0000\/é\"}"})",
            HttpRequest{"  not a url ",
                        "get",
                        {{"Content-Type", "a"}, {"content-type", "b"}, {"X-名", "值"}},
                        std::string("{\"a\":\"") + '\0' + "/é\"}"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
  const char* name;
  const char* json;
  const char* failure;
};

class RejectsHttpRequest : public ::testing::TestWithParam<FailureCase> {};

// The whole failure text must match, so a change in wording or in which fault is reported first
// breaks a case.
TEST_P(RejectsHttpRequest, WithTheFailureText) {
  EXPECT_EQ(failure_of(read(GetParam().json)), GetParam().failure);
}

// Any top level other than an object or an array fails as "invalid type". Numbers and booleans are
// quoted in backticks. Strings are quoted with their escapes written back out. The largest
// unsigned 64-bit value is still reported as an integer.
INSTANTIATE_TEST_SUITE_P(
    NotARecord, RejectsHttpRequest,
    ::testing::Values(
        FailureCase{"Null", "null", "invalid type: null, expected struct HttpRequest"},
        FailureCase{"Boolean", "false",
                    "invalid type: boolean `false`, expected struct HttpRequest"},
        FailureCase{"Integer", "-5", "invalid type: integer `-5`, expected struct HttpRequest"},
        FailureCase{"Unsigned", "18446744073709551615",
                    "invalid type: integer `18446744073709551615`, expected struct HttpRequest"},
        FailureCase{"Fraction", "1.5",
                    "invalid type: floating point `1.5`, expected struct HttpRequest"},
        FailureCase{"StringEscapedInTheText", R"("a\"b\n\u0001")",
                    R"(invalid type: string "a\"b\n\u0001", expected struct HttpRequest)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Keys match case-sensitively, and missing fields are looked for in the order url, method, header,
// body. A present field with the wrong type wins over a missing one: {"url":true} reports the
// boolean, not the missing method.
INSTANTIATE_TEST_SUITE_P(
    ObjectForm, RejectsHttpRequest,
    ::testing::Values(
        FailureCase{"UpperCaseKeyIsNotTheField",
                    R"({"URL":"https://a/","method":"GET","header":{},"body":""})",
                    "missing field `url`"},
        FailureCase{"FirstMissingInFieldOrder", R"({"url":"https://a/","header":{}})",
                    "missing field `method`"},
        FailureCase{"OnlyBodyMissing", R"({"url":"u","method":"GET","header":{}})",
                    "missing field `body`"},
        FailureCase{"Empty", "{}", "missing field `url`"},
        FailureCase{"BodyNull", R"({"url":"u","method":"GET","header":{},"body":null})",
                    "invalid type: null, expected a string"},
        FailureCase{"MethodNumber", R"({"url":"u","method":1,"header":{},"body":""})",
                    "invalid type: integer `1`, expected a string"},
        FailureCase{"UrlObject", R"({"url":{},"method":"GET","header":{},"body":""})",
                    "invalid type: object, expected a string"},
        FailureCase{"HeaderValueNumber",
                    R"({"url":"u","method":"GET","header":{"a":"b","c":5},"body":""})",
                    "invalid type: integer `5`, expected a string"},
        FailureCase{"HeaderValueNull",
                    R"({"url":"u","method":"GET","header":{"a":null},"body":""})",
                    "invalid type: null, expected a string"},
        FailureCase{"HeaderNull", R"({"url":"u","method":"GET","header":null,"body":""})",
                    "invalid type: null, expected a map"},
        FailureCase{"HeaderArray", R"({"url":"u","method":"GET","header":[],"body":""})",
                    "invalid type: array, expected a map"},
        FailureCase{"HeaderString", R"({"url":"u","method":"GET","header":"a: b","body":""})",
                    R"(invalid type: string "a: b", expected a map)"},
        FailureCase{"TypeFaultBeforeMissingField", R"({"url":true})",
                    "invalid type: boolean `true`, expected a string"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    ArrayForm, RejectsHttpRequest,
    ::testing::Values(
        FailureCase{"Empty", "[]", "invalid length 0, expected struct HttpRequest with 4 elements"},
        FailureCase{"ThreeElements", R"(["https://a/","GET",{}])",
                    "invalid length 3, expected struct HttpRequest with 4 elements"},
        FailureCase{"FiveElements", R"(["https://a/","GET",{},"",""])",
                    "invalid length 5, expected fewer elements in array"},
        FailureCase{"ElementTypeBeforeLength", R"(["https://a/",5])",
                    "invalid type: integer `5`, expected a string"},
        FailureCase{"ElementTypeBeforeExtraElements", R"(["https://a/","GET",[],"",""])",
                    "invalid type: array, expected a map"},
        FailureCase{"BodyFloat", R"(["u","GET",{},2.5])",
                    "invalid type: floating point `2.5`, expected a string"}),
    [](const auto& info) { return std::string(info.param.name); });

// Members in a given order, as a list can hold them and a Json object cannot.
TEST(VisitHttpRequestMap, WalksMembersInOrderAndRejectsARepeatedField) {
  // A default-constructed Json is null. It is used as the bad value for "body" below.
  Json url("https://a/"), get("GET"), header = Json::object(), body(""), five(5), null;
  // Members are passed as a vector, so the same key can appear twice and members are visited in
  // exactly the given order.
  auto visit = [](std::vector<JsonMember> members) {
    return failure_of(visit_http_request_map(members));
  };
  // The second "url" fails before "header" and "body" are reached, so the record is never
  // completed.
  EXPECT_EQ(
      visit({{"url", url}, {"method", get}, {"url", url}, {"header", header}, {"body", body}}),
      "duplicate field `url`");
  // the repeat is caught at its key, before its value is looked at
  EXPECT_EQ(visit({{"body", body}, {"body", five}}), "duplicate field `body`");
  // the first bad member in the walk is the one reported
  EXPECT_EQ(visit({{"url", five}, {"body", null}}), "invalid type: integer `5`, expected a string");
  // With the same two bad members swapped, the other fault is reported: the failure follows the
  // walk order.
  EXPECT_EQ(visit({{"body", null}, {"url", five}}), "invalid type: null, expected a string");
  // a repeated unknown key is skipped like any other
  auto read = visit_http_request_map(std::vector<JsonMember>{
      {"x", five}, {"x", null}, {"url", url}, {"method", get}, {"header", header}, {"body", body}});
  // A repeated unknown key "x" does not count as a duplicate. Both of its values are skipped even
  // though one is null.
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, (HttpRequest{"https://a/", "GET", {}, ""}));
}

TEST(HttpRequestFieldFromName, MatchesExactlyAndCaseSensitively) {
  using enum HttpRequestField;
  EXPECT_EQ(http_request_field_from_name("url"), url);
  EXPECT_EQ(http_request_field_from_name("method"), method);
  EXPECT_EQ(http_request_field_from_name("header"), header);
  EXPECT_EQ(http_request_field_from_name("body"), body);
  // Near misses return nothing: other cases, a plural, a trailing space, the empty name, and field
  // names of other records such as "status".
  for (std::string_view other : {"URL", "Url", "headers", "url ", "", "timeout", "status"}) {
    EXPECT_EQ(http_request_field_from_name(other), std::nullopt) << other;
  }
}

// These names close the "expected ..." part of whole-record type and length failures in both
// readers.
TEST(Expecting, NamesTheRecords) {
  EXPECT_EQ(http_request_expecting(), "struct HttpRequest");
  EXPECT_EQ(http_response_expecting(), "struct HttpResponse");
}

}  // namespace
}  // namespace vantori::records
