/*
 * Checks read_options against a three-entry table: one option that takes no value, one that takes
 * the next argument even when it is empty, and one that needs a non-empty value. Each case's
 * result is turned into text by described, which lists the values read in the table's order and
 * then where reading stopped and why.
 */
#include "common/options.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vantori::companions {
namespace {

enum class Id { flag, word, name };

// The names differ in their prefix and in case, so exact and ignored name cases give different
// results. For example, '/F' is unknown under exact case but reads as /f when case is ignored.
constexpr KnownOption<Id> kTable[] = {
    {"/f", Id::flag, OptionValue::none},
    {"-w", Id::word, OptionValue::any},
    {"/im", Id::name, OptionValue::non_empty},
};

// What was read, option by option in the table's order, then where and why reading stopped.
std::string described(const ReadOptions<Id>& read) {
  std::string text;
  for (const auto& option : kTable) {
    // An option read with an empty value still prints as "name=", so flags and empty words show up
    // in the text.
    if (auto value = read.value(option.id)) {
      text.append(option.name).append("=").append(*value).append(" ");
    }
  }
  // With no stop, every argument was read.
  if (!read.stop) return text;
  const auto& stop = *read.stop;
  text.append("stop at ").append(std::to_string(stop.index)).append(" '");
  text.append(stop.argument).append("'");
  // An empty option means the argument named no known option, as with 'rest' after "-W x".
  if (!stop.option.empty()) text.append(" ").append(stop.option);
  if (stop.repeated) text.append(" repeated");
  if (stop.lacks_value) text.append(" lacks a value");
  return text;
}

// A trace: with case ignored, "-W x rest y" reads -w=x and stops at index 2 on 'rest'. "/f -w"
// stops at index 1 because -w has no argument after it.
TEST(Options, AreReadFromTheFrontByTheTableUntilOneCannotBe) {
  struct {
    NameCase name_case;
    std::vector<std::string_view> args;
    std::string read;
  } cases[] = {
      {NameCase::exact, {}, ""},
      {NameCase::exact, {"-w", "", "/im", "a", "/f"}, "/f= -w= /im=a "},
      {NameCase::exact, {"-w", "/f"}, "-w=/f "},
      {NameCase::exact, {"/F"}, "stop at 0 '/F'"},
      {NameCase::ignored, {"/F", "/IM", "a"}, "/f= /im=a "},
      {NameCase::ignored, {"-W", "x", "rest", "y"}, "-w=x stop at 2 'rest'"},
      {NameCase::exact, {"/f", "/f"}, "/f= stop at 1 '/f' /f repeated"},
      {NameCase::ignored, {"-w", "x", "-W", "y"}, "-w=x stop at 2 '-W' -w repeated"},
      {NameCase::exact, {"/f", "-w"}, "/f= stop at 1 '-w' -w lacks a value"},
      {NameCase::exact, {"/im", ""}, "stop at 0 '/im' /im lacks a value"},
      {NameCase::exact, {"/im", "a", "/im"}, "/im=a stop at 2 '/im' /im repeated lacks a value"},
  };
  for (const auto& entry : cases) {
    std::string shown;
    for (auto arg : entry.args) shown.append(" '").append(arg).append("'");
    // The quoted arguments are added to any failure, so the failing case can be found.
    EXPECT_EQ(described(read_options(kTable, entry.name_case, entry.args)), entry.read) << shown;
  }
}

}  // namespace
}  // namespace vantori::companions
