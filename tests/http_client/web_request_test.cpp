// The request core: its method tokens, and requests under a deadline of a second, where the
// relay gives them thirty.
#include "http_client/web_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "loopback_server.h"
#include "test_runtime.h"

namespace vantori {
namespace {

using http_client::ResponseHead;
using testing::LoopbackServer;
using testing::ReceivedRequest;

constexpr auto kDeadline = std::chrono::seconds(1);
constexpr auto kPastTheDeadline = std::chrono::seconds(2);

// The failure text of a GET to `url` that must end by the deadline.
std::string failure_of(const std::string& url) {
  auto address = http_client::parse_web_address(url);
  EXPECT_TRUE(address.ok()) << address.error();
  http_client::WebRequest request{
      .first = {std::move(address).value(), "GET", {}, std::nullopt},
      .deadline = std::chrono::steady_clock::now() + kDeadline,
      .words = {"client: ", "request: ", "body: "},
  };
  std::promise<Result<ResponseHead>> outcome;
  http_client::run_request(testing::runtime_context(), std::move(request),
                           [&](Result<ResponseHead> head) { outcome.set_value(std::move(head)); });
  auto head = outcome.get_future().get();
  EXPECT_FALSE(head.ok()) << url;
  return head ? "" : head.error();
}

// The head at once, then less body than announced.
std::string short_body(const ReceivedRequest&) {
  return "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this";
}

TEST(MethodToken, TakesAnyTokenInAnyCase) {
  EXPECT_TRUE(http_client::is_method_token("M-SEARCH"));
  EXPECT_TRUE(http_client::is_method_token("get"));
}

TEST(WebRequestDeadline, AServerThatNeverAnswersFailsTheRequest) {
  LoopbackServer silent([](const ReceivedRequest&) {
    std::this_thread::sleep_for(kPastTheDeadline);
    return std::string();
  });
  auto error = failure_of(silent.url("/"));
  EXPECT_TRUE(error.starts_with("request: ")) << error;
  EXPECT_NE(error.find("Timeout"), std::string::npos) << error;
}

TEST(WebRequestDeadline, ABodyCutShortFailsItsReading) {
  LoopbackServer cut(short_body);
  auto error = failure_of(cut.url("/"));
  EXPECT_TRUE(error.starts_with("body: ")) << error;
  EXPECT_EQ(error.find("Timeout"), std::string::npos) << error;
}

TEST(WebRequestDeadline, ABodyStillComingAtTheDeadlineFailsItsReading) {
  LoopbackServer stalled(short_body, kPastTheDeadline);
  auto error = failure_of(stalled.url("/"));
  EXPECT_TRUE(error.starts_with("body: ")) << error;
  EXPECT_NE(error.find("Timeout"), std::string::npos) << error;
}

}  // namespace
}  // namespace vantori
