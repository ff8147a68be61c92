/*
 * Drives the bridge as a page does, by handing JSON message text to App::receive_message with a
 * reply whose answer the test reads back. The fixture's command handler counts each call it
 * dispatches, so the refusal cases can show that a call stopped before reaching any command. The
 * tests cover who may call (window, origin and the bridge's key), how names and arguments are
 * checked and reported, and limits on a call's size and depth. They also cover facility grants and
 * the script that emits DOM events.
 */
#include "framework/bridge.h"

#include <gtest/gtest.h>

#include "main/commands.h"
#include "support/fake_app.h"

namespace vantori {
namespace {

using framework::CallSource;
using framework::Json;
using testing::fake_app;
using testing::kOwnPage;
using testing::recorded_reply;

// Sends one message as the page would and returns how it was answered.
testing::Answer call(framework::App& app, const CallSource& source, Json message,
                     bool with_key = true) {
  // Sets or overwrites the message's key with the bridge's own; tests that pass with_key as false
  // send either no key or one of their own.
  if (with_key) message["key"] = app.bridge().key();
  auto [reply, record] = recorded_reply();
  app.receive_message(source, message.dump(), reply);
  return record->now();
}

// One rejected call: a label for failure output, the message sent and the exact text it must be
// answered with.
struct Rejection {
  const char* what;
  Json message;
  std::string text;
};

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    framework::AppParts parts;
    // Counts each call that gets past the bridge's checks before handing it to the real
    // dispatcher.
    parts.command_handler = [this](framework::CommandCall& c) {
      ++handler_calls;
      return dispatch_command(c);
    };
    app = fake_app(std::move(parts));
  }
  std::unique_ptr<framework::App> app;
  int handler_calls = 0;
};

TEST_F(BridgeTest, RejectsBadNamesAndArgumentsWithItsOwnTexts) {
  // Command names must match exactly, with no case folding or trimming, and argument errors name
  // the argument, the command and the cause; 70000 is above 65535, the largest unsigned 16-bit
  // value.
  const std::vector<Rejection> cases = {
      {"unknown name", {{"cmd", "open_pod_bay"}}, "no command is named \"open_pod_bay\""},
      {"other letter case", {{"cmd", "SAFE_QUIT"}}, "no command is named \"SAFE_QUIT\""},
      {"trailing blank", {{"cmd", "safe_quit "}}, "no command is named \"safe_quit \""},
      {"missing argument",
       {{"cmd", "get_a_available_port"}, {"args", {{"end", 10}}}},
       "invalid argument `start` for command `get_a_available_port`: the key is missing"},
      {"string for a number",
       {{"cmd", "get_a_available_port"}, {"args", {{"start", "1"}, {"end", 10}}}},
       "invalid argument `start` for command `get_a_available_port`: expected an unsigned "
       "16-bit integer, found a string"},
      {"out of range",
       {{"cmd", "get_a_available_port"}, {"args", {{"start", 70000}, {"end", 10}}}},
       "invalid argument `start` for command `get_a_available_port`: 70000 is out of range for "
       "an unsigned 16-bit integer"},
      {"negative",
       {{"cmd", "get_a_available_port"}, {"args", {{"start", -1}, {"end", 10}}}},
       "invalid argument `start` for command `get_a_available_port`: expected an unsigned "
       "16-bit integer, found the negative number -1"},
      {"fraction",
       {{"cmd", "get_a_available_port"}, {"args", {{"start", 1.5}, {"end", 10}}}},
       "invalid argument `start` for command `get_a_available_port`: expected an unsigned "
       "16-bit integer, found the fraction 1.5"},
      {"second argument bad",
       {{"cmd", "get_a_available_port"}, {"args", {{"start", 1}, {"end", nullptr}}}},
       "invalid argument `end` for command `get_a_available_port`: expected an unsigned "
       "16-bit integer, found null"},
  };
  for (const auto& c : cases) {
    auto answer = call(*app, kOwnPage, c.message);
    EXPECT_TRUE(answer.answered && !answer.resolved) << c.what;
    EXPECT_EQ(answer.text, c.text) << c.what;
  }
}

TEST_F(BridgeTest, ReadsTheFirstBadArgumentFirst) {
  // Both arguments are bad, but only the first in reading order is reported.
  auto answer = call(*app, kOwnPage,
                     {{"cmd", "get_a_available_port"}, {"args", {{"start", "a"}, {"end", "b"}}}});
  EXPECT_NE(answer.text.find("`start`"), std::string::npos) << answer.text;
}

TEST_F(BridgeTest, RunsACommandForTheOwnPageAndIgnoresExtraMembers) {
  auto answer = call(
      *app, kOwnPage,
      {{"cmd", "get_a_available_port"}, {"args", {{"start", 5}, {"end", 5}, {"unused", "x"}}}});
  // The unused member in args did not stop the command from running.
  EXPECT_TRUE(answer.resolved);
  EXPECT_EQ(answer.text, "0");
}

TEST_F(BridgeTest, RefusesCallsFromAnywhereButTheOwnPageInMain) {
  // Each source differs from kOwnPage in one way: another origin, a host that only begins like the
  // app's, another window, or no page at all.
  const std::vector<std::pair<const char*, CallSource>> sources = {
      {"another origin", {"main", "http://127.0.0.1:8000/index.html"}},
      {"scheme look-alike", {"main", "vantori://localhost.evil/index.html"}},
      {"another window", {"other", "vantori://localhost/index.html"}},
      {"no page", {"main", ""}},
  };
  for (const auto& [what, source] : sources) {
    auto answer = call(*app, source, {{"cmd", "get_exe_path"}});
    EXPECT_EQ(answer.text, framework::kRefusedCallText) << what;
  }
  // The own page is not enough on its own: a missing key and an unknown key both get the same
  // refusal.
  auto keyless = call(*app, kOwnPage, {{"cmd", "get_exe_path"}}, /*with_key=*/false);
  EXPECT_EQ(keyless.text, framework::kRefusedCallText);
  auto wrong_key = call(*app, kOwnPage, {{"cmd", "get_exe_path"}, {"key", "guess"}}, false);
  EXPECT_EQ(wrong_key.text, framework::kRefusedCallText);
  // No refused call reached the command handler.
  EXPECT_EQ(handler_calls, 0);
}

TEST_F(BridgeTest, RejectsMalformedMessages) {
  auto [reply, record] = recorded_reply();
  // Text that cannot be parsed gets the same refusal as a call from another source.
  app->receive_message(kOwnPage, "{not json", reply);
  EXPECT_EQ(record->now().text, framework::kRefusedCallText);
  // Parsed JSON whose args is an array is rejected as malformed instead of refused.
  auto args_not_object = call(*app, kOwnPage, {{"cmd", "get_exe_path"}, {"args", {1, 2}}});
  EXPECT_FALSE(args_not_object.resolved);
  EXPECT_NE(args_not_object.text.find("malformed"), std::string::npos);
}

// `levels` arrays, one inside the other.
std::string nested(std::size_t levels) {
  // Example: nested(2) gives [[]], two levels.
  return std::string(levels, '[') + std::string(levels, ']');
}

// A call's JSON text with an extra member of the given JSON text in its arguments.
std::string call_text(const std::string& cmd, const std::string& member, const std::string& key) {
  // The arguments carry their own rid and key besides value, and the call's key, when given,
  // follows args; call_text("c", "[]", "") gives
  // {"cmd":"c","args":{"start":5,"end":5,"rid":1,"key":"k","value":[]}}.
  std::string text = R"({"cmd":")" + cmd + R"(","args":{"start":5,"end":5,"rid":1,"key":"k",)" +
                     R"("value":)" + member + "}";
  if (!key.empty()) text += R"(,"key":")" + key + R"(")";
  return text + "}";
}

TEST_F(BridgeTest, RefusesCallsTooLongOrTooDeepBeforeReadingThem) {
  const std::string too_long = "refused: a call may be at most 8388608 bytes of JSON, this one is ";
  const std::string too_deep = "refused: a call may nest its values at most 500 levels deep";
  const std::string key = app->bridge().key();
  // kMessageLimit letters plus two quotes, so any call holding this string is longer than the
  // limit; the refusal then ends with the call's own length, with or without the key.
  std::string padding = "\"" + std::string(framework::kMessageLimit, 'x') + "\"";
  // The object and its arguments are two levels of the call.
  std::size_t deepest = framework::kNestingLimit - 2;
  struct Case {
    const char* what;
    std::string text;
    std::string answer;
  };
  // If the limit is the 500 levels named in the refusal text, deepest is 498, so nested(498)
  // inside a call reaches exactly 500 and nested(499) reaches 501; the 100,000-level store value
  // is refused by the same check.
  const std::vector<Case> cases = {
      {"too long, without the key", call_text("get_exe_path", padding, ""),
       too_long + std::to_string(call_text("get_exe_path", padding, "").size())},
      {"too long, with the key", call_text("get_exe_path", padding, key),
       too_long + std::to_string(call_text("get_exe_path", padding, key).size())},
      {"a store value 100,000 levels deep", call_text("plugin:store|set", nested(100'000), key),
       too_deep},
      {"one level too deep", call_text("get_a_available_port", nested(deepest + 1), key), too_deep},
      {"as deep as allowed", call_text("get_a_available_port", nested(deepest), key), "0"},
  };
  for (const auto& c : cases) {
    auto [reply, record] = recorded_reply();
    app->receive_message(kOwnPage, c.text, reply);
    EXPECT_EQ(record->now().text, c.answer) << c.what;
  }
  EXPECT_EQ(handler_calls, 1) << "only the call within the bounds ran";
}

TEST_F(BridgeTest, RefusesFacilityOperationsThatAreNotGranted) {
  // The shell operation is not granted, so it is rejected with a text naming the facility, the
  // operation and the window.
  auto answer = call(*app, kOwnPage, {{"cmd", "plugin:shell|execute"}});
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.text, "the page may not use shell.execute in the window \"main\"");
}

TEST(EventEmission, DispatchesADomEventWithTheJsonPayload) {
  // The payload is written as JSON inside the script, so the quote in the argument stays escaped
  // within the string.
  EXPECT_EQ(framework::dom_event_script("single-instance", {{"args", {"a\"b"}}, {"cwd", "/"}}),
            "window.dispatchEvent(new CustomEvent(\"single-instance\", {detail: "
            "{\"args\":[\"a\\\"b\"],\"cwd\":\"/\"}}));");
}

}  // namespace
}  // namespace vantori
