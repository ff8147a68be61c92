// The commands that run as tasks, called as the page calls them.
#include <gtest/gtest.h>

#include "loopback_server.h"
#include "main/commands.h"
#include "support/fake_app.h"

namespace vantori {
namespace {

using framework::Json;
using testing::LoopbackServer;

// Calls the command and gives its answer as the page would see it: {"ok": value} or
// {"error": text}.
Json call(const std::string& name, Json args) {
  // The recorded reply captures whatever the command answers, whether it resolves or rejects.
  auto [reply, record] = testing::recorded_reply();
  framework::CommandCall command{name, std::move(args), std::move(reply)};
  // dispatch_command is expected to return true for each of these known command names.
  EXPECT_TRUE(dispatch_command(command));
  // Task commands answer later, so wait blocks until the record holds the answer.
  auto answer = record->wait();
  EXPECT_TRUE(answer.answered) << name << " did not answer";
  if (answer.resolved) return {{"ok", answer.value()}};
  return {{"error", answer.text}};
}

TEST(UdpCheck, AnswersWhetherThePingLeftTheSocket) {
  // Sending to a loopback address succeeds whether or not anything listens there, so the answer is
  // true.
  EXPECT_EQ(call("udp_check", {{"host", "127.0.0.1"}, {"port", 9}}), Json({{"ok", true}}));
  Json unresolvable = call("udp_check", {{"host", "nowhere.invalid"}, {"port", 9}});
  EXPECT_TRUE(unresolvable.contains("error")) << unresolvable;
  // An IPv6 address is rejected here instead of being pinged.
  Json ipv6 = call("udp_check", {{"host", "::1"}, {"port", 9}});
  EXPECT_TRUE(ipv6.contains("error")) << ipv6;
  // A wrong argument type is rejected with a text that names the argument, the command, the
  // expected type and the value found.
  EXPECT_EQ(
      call("udp_check", {{"host", 1}, {"port", 9}})["error"],
      "invalid argument `host` for command `udp_check`: expected a string, found the number 1");
}

TEST(FetchData, AsksTheTimeStampServiceWithTheNumberInDecimal) {
  EXPECT_TRUE(timestamp_address(0).ends_with("/timestamp.php?t=0"));
  // The largest 64-bit value is written out in full decimal.
  EXPECT_TRUE(timestamp_address(18446744073709551615ULL).ends_with("?t=18446744073709551615"));
  // 18446744073709551616 is one more than the largest 64-bit value, so the argument cannot be read
  // and the call is rejected.
  Json too_big = call("fetch_data", Json::parse(R"({"t": 18446744073709551616})"));
  EXPECT_TRUE(too_big.contains("error")) << too_big;
}

TEST(SendHttpRequest, AnswersTheResponseRecordOrTheRelaysText) {
  // The server answers every request with 404 and a body that names the requested target.
  LoopbackServer server([](const testing::ReceivedRequest& request) {
    return LoopbackServer::answer(404, "", "no " + request.target);
  });
  Json answer = call(
      "send_http_request",
      {{"request",
        {{"url", server.url("/x")}, {"method", "GET"}, {"header", Json::object()}, {"body", ""}}}});
  // A 404 still resolves the call. The status and body come back in the record, and its error
  // field is empty.
  EXPECT_EQ(answer["ok"]["status"], 404);
  EXPECT_EQ(answer["ok"]["body"], "no /x");
  EXPECT_EQ(answer["ok"]["error"], "");
  Json bad = call("send_http_request", {{"request", {{"url", "x"}}}});
  EXPECT_TRUE(bad["error"].get<std::string>().starts_with(
      "invalid argument `request` for command `send_http_request`: "))
      << bad;
  Json refused =
      call("send_http_request", {{"request", {server.url("/"), "GE T", Json::object(), ""}}});
  EXPECT_EQ(refused["error"], "Invalid method: invalid HTTP method");
}

}  // namespace
}  // namespace vantori
