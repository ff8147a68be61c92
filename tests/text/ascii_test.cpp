/*
 * Checks that split on ',' keeps every part, including empty ones at either end, so n separators
 * give n + 1 parts. Spaces and other separators are left untouched.
 */
#include "text/ascii.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace vantori::text {
namespace {

struct SplitCase {
  std::string_view text;
  std::vector<std::string_view> parts;
};

TEST(Split, KeepsEveryPartBetweenTheSeparatorsEmptyOnesToo) {
  const SplitCase cases[] = {
      {"a,b,c", {"a", "b", "c"}},
      {"a", {"a"}},
      {"", {""}},
      {",", {"", ""}},
      {"a,,b", {"a", "", "b"}},
      {",a,", {"", "a", ""}},
      {" a , b ", {" a ", " b "}},
      {"a;b", {"a;b"}},
  };
  for (const SplitCase& c : cases) EXPECT_EQ(split(c.text, ','), c.parts) << '"' << c.text << '"';
}

}  // namespace
}  // namespace vantori::text
