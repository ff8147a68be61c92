/*
 * Drives 500 requests at once through run_request against one loopback server. Depending on the
 * request number modulo 50, the server closes silently, answers garbage, stalls until released, or
 * answers "call n". Each callback counts answers, errors and wrong bodies, then decrements left;
 * the last callback fulfils all_settled. The stall is released only after every call has settled,
 * so the stalled requests can end only through their deadline.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "http_client/http_relay.h"
#include "loopback_server.h"
#include "test_runtime.h"

namespace vantori {
namespace {

using http_client::ResponseHead;
using testing::LoopbackServer;
using testing::ReceivedRequest;

// Every call settles with an answer or an error text, whatever the server does. The relay's
// requests run with a deadline of seconds in place of its thirty.
TEST(HttpRelayUnderLoad, FiveHundredCallsAgainstAMisbehavingServerAllSettle) {
  constexpr int kCalls = 500;
  constexpr auto kDeadline = std::chrono::seconds(5);
  std::promise<void> released;
  std::shared_future<void> release = released.get_future().share();
  LoopbackServer server([release](const ReceivedRequest& request) -> std::string {
    // The target is "/n", so the number starts after the slash.
    int n = std::stoi(request.target.substr(1));
    switch (n % 50) {
      case 0:
        return "";  // closed without a word
      case 1:
        return "NOT HTTP AT ALL\r\n\r\n";  // garbage
      case 2:                              // stalls past the deadline
        release.wait();
        return "";
      default:
        return LoopbackServer::answer(200, "", "call " + std::to_string(n));
    }
  });
  std::atomic<int> answers = 0;
  std::atomic<int> errors = 0;
  std::atomic<int> wrong = 0;
  std::promise<void> all_settled;
  std::atomic<int> left = kCalls;
  for (int n = 0; n < kCalls; ++n) {
    auto request = http_client::relay_request({server.url("/" + std::to_string(n)), "GET", {}, ""});
    ASSERT_TRUE(request.ok()) << request.error();
    request->deadline = std::chrono::steady_clock::now() + kDeadline;
    auto body = std::make_shared<std::string>();
    // The body arrives in pieces through on_body. The shared buffer outlives this loop iteration,
    // so the completion callback can compare it.
    request->on_body = [body](std::string_view piece) { body->append(piece); };
    http_client::run_request(testing::runtime_context(), std::move(request).value(),
                             [&, n, body](Result<ResponseHead> head) {
                               if (head) {
                                 ++answers;
                                 if (*body != "call " + std::to_string(n)) ++wrong;
                               } else {
                                 ++errors;
                               }
                               // left reaches zero exactly once, in whichever callback settles
                               // last, so the promise is set only once.
                               if (--left == 0) all_settled.set_value();
                             });
  }
  all_settled.get_future().get();
  released.set_value();
  EXPECT_EQ(wrong, 0);
  // Three numbers in every fifty fail (0, 1 and 2 modulo 50): 3 * 500 / 50 = 30 errors, leaving
  // 470 answers.
  EXPECT_EQ(errors, 3 * kCalls / 50);
  EXPECT_EQ(answers, kCalls - 3 * kCalls / 50);
}

}  // namespace
}  // namespace vantori
