/*
 * Checks that the request and response writers emit compact JSON with a fixed field order, escape
 * strings only as JSON requires, and write header maps in the map's own iteration order. It also
 * checks that what they write reads back equal through deserialize_http_response and
 * read_http_request. The request writer is exercised both into a string and appending to a byte
 * vector.
 */
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "records/records.h"

namespace vantori::records {
namespace {

// Collects one request's text in a fresh string, so each expectation sees only what a single call
// wrote.
std::string written(const HttpRequest& request) {
  std::string text;
  serialize_http_request(request, text);
  return text;
}

// All 32 C0 control characters, 0x00 through 0x1F, in order, so a round trip covers every
// character below space that must be escaped.
std::string all_characters_below_space() {
  std::string text;
  for (int c = 0; c < 0x20; ++c) text += static_cast<char>(c);
  return text;
}

// Fields come out as url, method, header, body with no whitespace; a body holding JSON is still
// written as an escaped string, not embedded.
TEST(SerializeHttpRequest, WritesCompactJsonInFieldOrder) {
  EXPECT_EQ(
      written({"https://api.example.com/srv/x?a=1&b=2", "GET", {}, ""}),
      R"({"url":"https://api.example.com/srv/x?a=1&b=2","method":"GET","header":{},"body":""})");
  EXPECT_EQ(
      written({"u", "POST", {{"content-type", "application/json"}}, "{\"a\": 1}"}),
      R"({"url":"u","method":"POST","header":{"content-type":"application/json"},"body":"{\"a\": 1}"})");
}

// The byte-vector form appends after what the buffer already holds, here 'x', and copies UTF-8
// bytes such as é unchanged.
TEST(SerializeHttpRequest, AppendsToADatagramBuffer) {
  std::vector<std::uint8_t> buffer = {'x'};
  serialize_http_request({"u", "GET", {}, "é"}, buffer);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()),
            "x{\"url\":\"u\",\"method\":\"GET\",\"header\":{},\"body\":\"é\"}");
}

// status is a bare JSON integer across its whole range, e.g. INT32_MIN gives -2147483648, and 0
// and -1 are written like any other value.
TEST(SerializeHttpResponse, WritesCompactJsonInFieldOrder) {
  EXPECT_EQ(serialize_http_response({200, {{"server", "stand-in"}}, "{\"code\":100}", ""}),
            R"({"status":200,"header":{"server":"stand-in"},"body":"{\"code\":100}","error":""})");
  EXPECT_EQ(serialize_http_response({-1, {}, "", "x"}),
            R"({"status":-1,"header":{},"body":"","error":"x"})");
  EXPECT_EQ(serialize_http_response({INT32_MIN, {}, "", ""}),
            R"({"status":-2147483648,"header":{},"body":"","error":""})");
  EXPECT_EQ(serialize_http_response({0, {}, "", ""}),
            R"({"status":0,"header":{},"body":"","error":""})");
}

// name labels the instantiated test; json is the exact quoted form text must produce.
struct EscapeCase {
  const char* name;
  std::string text;
  std::string json;
};

class EscapesStrings : public ::testing::TestWithParam<EscapeCase> {};

// The same escaping in every string the writers produce: values, header names and values.
TEST_P(EscapesStrings, AsJsonRequiresAndNoFurther) {
  // The same text serves as response body, request url, header name and header value, and every
  // position must give the identical json.
  const auto& [name, text, json] = GetParam();
  EXPECT_EQ(serialize_http_response({1, {}, text, ""}),
            R"({"status":1,"header":{},"body":)" + json + R"(,"error":""})");
  EXPECT_EQ(written({text, "GET", {{text, text}}, ""}), R"({"url":)" + json +
                                                            R"(,"method":"GET","header":{)" + json +
                                                            ":" + json + R"(},"body":""})");
}

INSTANTIATE_TEST_SUITE_P(
    Characters, EscapesStrings,
    ::testing::Values(EscapeCase{"QuotationMark", "say \"hi\"", R"("say \"hi\"")"},
                      EscapeCase{"ReverseSolidus", "C:\\dir\\", R"("C:\\dir\\")"},
                      EscapeCase{"ShortEscapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
                      EscapeCase{"OtherControlsInLowerCaseHex",
                                 std::string("\0\x01\x0b\x1b\x1f", 5),
                                 R"("\u0000\u0001\u000b\u001b\u001f")"},
                      EscapeCase{"SolidusAndDeleteUnchanged", "a/b\x7f", "\"a/b\x7f\""},
                      EscapeCase{"NonAsciiUnchanged", "中文 é 😀", "\"中文 é 😀\""},
                      EscapeCase{"Empty", "", R"("")"}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing may depend on the order of the header members, so the written header is compared
// as a map, and the whole text against a general JSON writer given the same order.
TEST(SerializeHeaderField, WritesEveryEntryInTheMapsOwnOrder) {
  // Forty names x-0 to x-39 with values v0 to v39.
  HeaderMap header;
  for (int index = 0; index < 40; ++index) {
    header["x-" + std::to_string(index)] = "v" + std::to_string(index);
  }
  std::string text;
  serialize_header_field(text, header);
  // The writer prepends a comma and the key, ten characters in all, so the object starts at offset
  // 10.
  ASSERT_EQ(text.substr(0, 10), R"(,"header":)");
  auto parsed = Json::parse(text.substr(10));
  EXPECT_EQ(parsed.get<HeaderMap>(), header);

  // ordered_json keeps insertion order, so filling it while iterating the map and dumping it
  // compactly yields the exact text the writer must match.
  nlohmann::ordered_json general = nlohmann::ordered_json::object();
  for (const auto& [name, value] : header) general[name] = value;
  EXPECT_EQ(text.substr(10), general.dump());

  // An empty map still writes the key, followed by {}.
  std::string empty;
  serialize_header_field(empty, {});
  EXPECT_EQ(empty, R"(,"header":{})");
}

// Covers both status extremes, header names differing only in case, an empty name, non-ASCII text
// and every control character. A failed read prints the text and the error and stops the test.
TEST(RoundTrip, AResponseWrittenReadsBackEqual) {
  const HttpResponse responses[] = {
      {INT32_MIN, {}, "", ""},
      {INT32_MAX, {{"a", "1"}, {"A", "2"}, {"", ""}, {"名", "值"}}, "中文 😀", "boom"},
      {-1, {{all_characters_below_space(), "\"\\/\x7f"}}, all_characters_below_space(), "\"\\"},
  };
  for (const auto& response : responses) {
    std::string text = serialize_http_response(response);
    auto read = deserialize_http_response(text);
    ASSERT_TRUE(read.ok()) << text << "\n" << read.error();
    EXPECT_EQ(*read, response) << text;
  }
}

// Requests are read from an already parsed Json value, and empty fields, case-differing duplicate
// header names and control characters must all survive.
TEST(RoundTrip, ARequestWrittenReadsBackEqualAsAnArgument) {
  const HttpRequest requests[] = {
      {"", "", {}, ""},
      {"https://a/b?c=d", "get", {{"Content-Type", "x"}, {"content-type", "y"}}, "{}"},
      {all_characters_below_space(), "\"\\", {{"名", all_characters_below_space()}}, "😀\x7f/"},
  };
  for (const auto& request : requests) {
    std::string text = written(request);
    auto read = read_http_request(Json::parse(text));
    ASSERT_TRUE(read.ok()) << text << "\n" << read.error();
    EXPECT_EQ(*read, request) << text;
  }
}

}  // namespace
}  // namespace vantori::records
