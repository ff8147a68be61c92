/*
 * Checks how a second launch of the program is reported. serialize_single_instance_payload writes
 * the arguments and then the working directory as compact JSON, and throws on text that is not
 * valid UTF-8. second_instance_line writes "name, [args], cwd" with the arguments in escaped list
 * notation. handle_second_instance prints that line to standard output under the product name,
 * evaluates a "single-instance" DOM event in the main window and then shows the window. A failing
 * eval or show is swallowed, and text that cannot be written as JSON drops only the event.
 */
#include "main/second_instance.h"

#include <gtest/gtest.h>

#include "support/fake_app.h"

namespace vantori {
namespace {

using Calls = std::vector<std::string>;

TEST(SerializeSingleInstancePayload, WritesArgsThenCwdCompactly) {
  const std::vector<std::pair<SingleInstancePayload, std::string>> cases = {
      {{{}, ""}, R"({"args":[],"cwd":""})"},
      {{{"/opt/v/Vantori加速器", "", "a b"}, "/home/u"},
       R"({"args":["/opt/v/Vantori加速器","","a b"],"cwd":"/home/u"})"},
      {{{"say \"hi\"\\", "line\nend\x01"}, "C:\\x"},
       R"({"args":["say \"hi\"\\","line\nend\u0001"],"cwd":"C:\\x"})"},
  };
  for (const auto& [payload, json] : cases) {
    EXPECT_EQ(serialize_single_instance_payload(payload), json);
  }
  // "\xFF" is not valid UTF-8, so serialization throws instead of writing it.
  EXPECT_ANY_THROW(serialize_single_instance_payload({{"\xFF"}, ""}));
}

TEST(SecondInstanceLine, WritesTheArgumentsInListNotation) {
  const std::vector<std::tuple<std::vector<std::string>, std::string, std::string>> cases = {
      {{}, "/", "P, [], /\n"},
      {{"/bin/p"}, "", "P, [\"/bin/p\"], \n"},
      {{"/bin/p", "", "a b", "中文"},
       "/home/用户",
       "P, [\"/bin/p\", \"\", \"a b\", \"中文\"], /home/用户\n"},
      {{"q\"b\\", "t\tr\rn\n", std::string("z\0y", 3), "\x1b\x7f", "\xC2\x85|"},
       "/with \"quotes\"",
       "P, [\"q\\\"b\\\\\", \"t\\tr\\rn\\n\", \"z\\0y\", \"\\u{1b}\\u{7f}\", \"\\u{85}|\"], "
       "/with \"quotes\"\n"},
  };
  for (const auto& [args, cwd, line] : cases) {
    EXPECT_EQ(second_instance_line("P", args, cwd), line);
  }
}

// Both a hidden window and a visible one get the same two calls, the event script and then "show",
// and both end up visible.
TEST(HandleSecondInstance, WritesTheLineEmitsTheEventAndShowsWithoutFocus) {
  for (bool visible : {false, true}) {
    SCOPED_TRACE(visible ? "visible" : "hidden");
    auto made = testing::recording_app();
    made.main()->visible = visible;
    ::testing::internal::CaptureStdout();
    handle_second_instance(*made.app, {"/bin/p", "x|y"}, "/tmp");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Vantori加速器, [\"/bin/p\", \"x|y\"], /tmp\n");
    std::string event = framework::dom_event_script(
        "single-instance", framework::Json::parse(R"({"args":["/bin/p","x|y"],"cwd":"/tmp"})"));
    // The event's detail is the same compact JSON that serialize_single_instance_payload writes.
    // It is evaluated before the window is shown.
    EXPECT_EQ(made.main()->calls, (Calls{"eval " + event, "show"}));
    EXPECT_TRUE(made.main()->visible);
  }
}

TEST(HandleSecondInstance, DropsEveryFailure) {
  auto made = testing::recording_app();
  made.main()->visible = false;
  // Both window calls fail, yet the line is still printed and both calls are still made.
  made.main()->eval_fails = made.main()->show_fails = true;
  ::testing::internal::CaptureStdout();
  EXPECT_NO_THROW(handle_second_instance(*made.app, {"/bin/p"}, ""));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Vantori加速器, [\"/bin/p\"], \n");
  ASSERT_EQ(made.main()->calls.size(), 2u);
  EXPECT_EQ(made.main()->calls[1], "show");

  // A text that cannot be written as JSON: the event is dropped, the window still shown.
  made.main()->calls.clear();
  made.main()->show_fails = false;
  ::testing::internal::CaptureStdout();
  // "\xFF" cannot be serialized, so only "show" reaches the window.
  EXPECT_NO_THROW(handle_second_instance(*made.app, {"\xFF"}, ""));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(made.main()->calls, Calls{"show"});
}

// recording_app(false) gives an app with no main window, so only the standard-output line remains.
TEST(HandleSecondInstance, WithoutTheWindowOnlyTheLineIsWritten) {
  auto made = testing::recording_app(false);
  ::testing::internal::CaptureStdout();
  EXPECT_NO_THROW(handle_second_instance(*made.app, {"/bin/p"}, "/"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Vantori加速器, [\"/bin/p\"], /\n");
}

}  // namespace
}  // namespace vantori
