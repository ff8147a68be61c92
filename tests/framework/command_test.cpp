/*
 * Checks the argument readers' bounds and type errors, and the Reply's rules. A reply answers once
 * across all its copies and wraps resolved strings as JSON. Text that is not valid UTF-8, or not
 * valid JSON, becomes a rejection.
 */
#include "framework/command.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fake_app.h"

namespace vantori {
namespace {

using framework::ArgumentReader;
using framework::Json;

TEST(ArgumentReader, ReadsUnsignedIntegersAtTheirBounds) {
  // 65535 is the largest uint16_t; 65536, one past it, is rejected with a range message.
  EXPECT_EQ(ArgumentReader<std::uint16_t>::read(Json(65535)).value(), 65535);
  EXPECT_EQ(ArgumentReader<std::uint16_t>::read(Json(65536)).error(),
            "65536 is out of range for an unsigned 16-bit integer");
  EXPECT_EQ(ArgumentReader<std::uint64_t>::read(Json(18446744073709551615ULL)).value(),
            18446744073709551615ULL);
  EXPECT_EQ(ArgumentReader<std::uint64_t>::read(Json(true)).error(),
            "expected an unsigned 64-bit integer, found a boolean");
  EXPECT_EQ(ArgumentReader<std::string>::read(Json(3)).error(),
            "expected a string, found the number 3");
}

TEST(Reply, AnswersOnceAndRefusesTextThatIsNotUtf8) {
  auto [reply, record] = testing::recorded_reply();
  // The copy and the original share one answer: the first resolve wins and the later reject is
  // dropped.
  framework::Reply copy = reply;
  copy.resolve("first");
  reply.reject("second");
  auto answer = record->now();
  EXPECT_TRUE(answer.resolved);
  EXPECT_EQ(answer.text, "\"first\"");

  auto [bad, bad_record] = testing::recorded_reply();
  bad.resolve(std::string("/opt/\xff/client"));
  auto bad_answer = bad_record->now();
  EXPECT_FALSE(bad_answer.resolved);
  EXPECT_NE(bad_answer.text.find("invalid UTF-8"), std::string::npos) << bad_answer.text;
}

TEST(Reply, PassesOnlyJsonTextThatParses) {
  auto [reply, record] = testing::recorded_reply();
  reply.resolve_json_text(R"({"a":[1,"\u4e2d"]})");
  auto answer = record->now();
  EXPECT_TRUE(answer.resolved);
  EXPECT_EQ(answer.text, R"({"a":[1,"\u4e2d"]})");

  // Each text fails in a different way: a byte that is not UTF-8, a value cut short, and two
  // values in a row.
  for (std::string text : {"{\"a\":\"\xff\"}", "{\"a\":", "\"a\" \"b\""}) {
    auto [bad, bad_record] = testing::recorded_reply();
    bad.resolve_json_text(text);
    auto bad_answer = bad_record->now();
    EXPECT_FALSE(bad_answer.resolved) << text;
    EXPECT_TRUE(bad_answer.text.starts_with("the answer is not valid JSON text: "))
        << bad_answer.text;
  }
}

}  // namespace
}  // namespace vantori
