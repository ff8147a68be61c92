#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "http_client/http_relay.h"
#include "loopback_server.h"
#include "test_runtime.h"

namespace vantori {
namespace {

using testing::LoopbackServer;
using testing::ReceivedRequest;

// Every call settles with an answer or an error text, whatever the server does.
TEST(HttpRelayUnderLoad, FiveHundredCallsAgainstAMisbehavingServerAllSettle) {
  constexpr int kCalls = 500;
  LoopbackServer server([](const ReceivedRequest& request) -> std::string {
    int n = std::stoi(request.target.substr(1));
    switch (n % 50) {
      case 0: return "";                              // closed without a word
      case 1: return "NOT HTTP AT ALL\r\n\r\n";       // garbage
      case 2:                                         // stalls past the deadline
        std::this_thread::sleep_for(std::chrono::seconds(31));
        return "";
      default: return LoopbackServer::answer(200, "", "call " + std::to_string(n));
    }
  });
  std::atomic<int> answers = 0;
  std::atomic<int> errors = 0;
  std::atomic<int> wrong = 0;
  std::promise<void> all_settled;
  std::atomic<int> left = kCalls;
  for (int n = 0; n < kCalls; ++n) {
    http_client::send_http_request(
        testing::runtime_context(),
        {server.url("/" + std::to_string(n)), "GET", {}, ""},
        [&, n](http_client::RelayOutcome outcome) {
          if (auto* response = std::get_if<records::HttpResponse>(&outcome)) {
            ++answers;
            if (response->body != "call " + std::to_string(n)) ++wrong;
          } else {
            ++errors;
          }
          if (--left == 0) all_settled.set_value();
        });
  }
  all_settled.get_future().get();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(errors, 3 * kCalls / 50);
  EXPECT_EQ(answers, kCalls - 3 * kCalls / 50);
}

}  // namespace
}  // namespace vantori
