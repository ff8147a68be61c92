/*
 * Drives udp_client::send_udp_request against UdpRelayStandIn servers whose command-line flags
 * choose the reply, then checks the outcome, the error texts and what the client prints on stdout
 * and stderr. Each test starts a server, reads its address, and calls exchange, which blocks until
 * the client's callback hands over the UdpOutcome. error_of turns either kind of outcome into text
 * for comparisons and failure messages. Flags such as --type, --wrong-id, --size and --from each
 * spoil one part of the reply, so each case reaches one branch of the client's checks. The last
 * test calls the two text helpers directly.
 */
#include "udp_client/udp_relay.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <regex>

#include "test_runtime.h"
#include "udp_relay_stand_in.h"

namespace vantori {
namespace {

using records::HttpResponse;
using testing::UdpRelayStandIn;
using udp_client::UdpOutcome;

const records::HttpRequest kRequest{"http://127.0.0.1:9/", "GET", {{"x-a", "1"}}, ""};
// Reply payload with an unknown key and a non-ASCII body; the first test expects the key dropped
// and the body kept byte for byte.
const std::string kResponseJson =
    R"({"status":500,"header":{"x":"y"},"body":"体","error":"boom","extra":[1]})";

// Makes the callback-based send a blocking call: the callback fulfils a promise on this frame, and
// get() waits for it, so the promise outlives every use of it. A client that never called back
// would hang the test; the timeout test instead expects the client to report a timeout through the
// callback.
UdpOutcome exchange(const std::string& server) {
  std::promise<UdpOutcome> outcome;
  udp_client::send_udp_request(testing::runtime_context(), server, kRequest,
                               [&](UdpOutcome result) { outcome.set_value(std::move(result)); });
  return outcome.get_future().get();
}

std::string error_of(const UdpOutcome& outcome) {
  // A success gives a fixed text that none of the expected error prefixes matches, so a wrongly
  // successful exchange still fails the comparisons.
  return outcome ? "(an HttpResponse)" : outcome.error();
}

TEST(UdpRelay, ReturnsTheServersResponseUnchangedAndPrintsItsProgress) {
  // Without --type the server answers with a response packet that carries kResponseJson as its
  // payload.
  UdpRelayStandIn server({"--reply", "fixed", "--payload-text", kResponseJson});
  ASSERT_NE(server.port(), 0);
  ::testing::internal::CaptureStdout();
  // Capturing only around the exchange lets the regex below see nothing but the client's progress
  // lines.
  UdpOutcome outcome = exchange(server.address());
  std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(outcome.ok()) << error_of(outcome);
  // Status 500 and a non-empty error field still count as success: the server's HTTP response
  // comes back as sent, minus the unknown extra key.
  EXPECT_EQ(*outcome, (HttpResponse{500, {{"x", "y"}}, "体", "boom"}));
  // Times are UTC with millisecond precision, the form format_utc gives in the last test;
  // regex_match needs the whole output to match, so any extra line fails.
  const std::string time = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} UTC)";
  EXPECT_TRUE(std::regex_match(printed, std::regex("请求时间: " + time +
                                                   "\n等待服务器响应 \\(超时 5 秒\\)...\n"
                                                   "响应时间: " +
                                                   time + "\n总耗时: \\d+\\.\\d{3} 秒\n")))
      << printed;
}

TEST(UdpRelay, RefusesFaultyReplies) {
  // Each case pairs flags that spoil one part of the reply with the start of the error it must
  // cause; only the prefix is compared, so detail after the colon may vary. Type 99 is a server
  // error whose payload becomes the message, with a fallback text when it is not valid UTF-8; type
  // 1, the request type, and unknown types are refused. JSON missing the error key fails parsing,
  // and 8193 bytes is one more than the receive buffer takes.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--type", "99", "--payload-text", "出错了"}, "服务器错误: 出错了"},
      {{"--type", "99", "--payload-hex", ""}, "服务器错误: "},
      {{"--type", "99", "--payload-hex", "e4b8ff"}, "服务器错误: 未知错误"},
      {{"--type", "1", "--payload-text", kResponseJson}, "未知的响应类型: 1"},
      {{"--type", "7"}, "未知的响应类型: 7"},
      {{"--wrong-magic"}, "Magic number 验证失败"},
      {{"--payload-hex", "7b22ff"}, "响应数据不是有效的UTF-8: "},
      {{"--payload-text", R"({"status":200,"header":{},"body":""})"}, "解析响应JSON失败: "},
      {{"--size", "8193"}, "接收响应失败: "},
  };
  for (const auto& [flags, expected] : cases) {
    // Every case starts with the fixed-reply mode; the case's own flags are appended after it.
    std::vector<std::string> mode = {"--reply", "fixed"};
    mode.insert(mode.end(), flags.begin(), flags.end());
    UdpRelayStandIn server(mode);
    ASSERT_NE(server.port(), 0);
    std::string error = error_of(exchange(server.address()));
    // flags.front() names the failing case in the message.
    EXPECT_TRUE(error.starts_with(expected)) << flags.front() << ": " << error;
  }
}

TEST(UdpRelay, TakesADatagramOfExactlyTheBufferSize) {
  // 8192 bytes is the largest datagram the client accepts, the boundary opposite the 8193-byte
  // case above.
  UdpRelayStandIn server({"--reply", "fixed", "--size", "8192"});
  ASSERT_NE(server.port(), 0);
  UdpOutcome outcome = exchange(server.address());
  EXPECT_TRUE(outcome.ok()) << error_of(outcome);
}

TEST(UdpRelay, ReportsAForeignIdOnStandardError) {
  // A foreign id together with type 99: the expected error is the id mismatch, so the id is
  // checked before the type is acted on.
  UdpRelayStandIn server({"--reply", "fixed", "--wrong-id", "--type", "99"});
  ASSERT_NE(server.port(), 0);
  ::testing::internal::CaptureStderr();
  std::string error = error_of(exchange(server.address()));
  std::string printed = ::testing::internal::GetCapturedStderr();
  std::smatch ids;
  ASSERT_TRUE(std::regex_match(
      error, ids, std::regex("响应消息ID不匹配: 期望 0x([0-9A-F]{16}), 收到 0x([0-9A-F]{16})")))
      << error;
  // The server sends the request's id plus one, so the two values in the text must differ by
  // exactly one; both are 16 upper-case hex digits.
  EXPECT_EQ(std::stoull(ids[2], nullptr, 16), std::stoull(ids[1], nullptr, 16) + 1);
  // The same text must also appear on stderr after its prefix, on a line of its own.
  EXPECT_NE(printed.find("错误: " + error + "\n"), std::string::npos) << printed;
}

TEST(UdpRelay, RefusesServerAddressesThatAreNoLiteralSocketAddress) {
  // Only numeric IP literals with a port pass: no host names, no spaces, no port above 65535, IPv6
  // only in brackets, no IPv4 in brackets and no zone suffix. Each of these fails while parsing,
  // with one fixed text.
  for (const char* address :
       {"localhost:80", "127.0.0.1", "127.0.0.1: 80", " 127.0.0.1:80", "127.0.0.1:65536", "::1:80",
        "[::1]80", "1.2.3:80", "[127.0.0.1]:80", "[fe80::1%1]:80", "[fe80::1%lo]:80"}) {
    EXPECT_EQ(error_of(exchange(address)), "无效的服务器地址: invalid socket address syntax")
        << address;
  }
  // This address parses, so the exchange gets as far as sending and fails there with the send
  // prefix instead of the parse text.
  std::string error = error_of(exchange("[::1]:9"));
  EXPECT_TRUE(error.starts_with("发送数据包失败: ")) << error;
}

TEST(UdpRelay, AClosedPortIsReportedAtOnce) {
  // Binding to port 0 lets the system choose a free port, read back with getsockname; after close
  // nothing listens on it.
  int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);  // nothing listens there now: the system answers "port unreachable"
  std::string error = error_of(exchange("127.0.0.1:" + std::to_string(ntohs(address.sin_port))));
  // The refusal must come from the receive as ECONNREFUSED, not as the timeout text after the
  // 5-second wait.
  EXPECT_EQ(error, "接收响应失败: Connection refused");
}

TEST(UdpRelay, IgnoresDatagramsFromOtherSenders) {
  // A well-formed reply with the right id, sent first from another port, is not taken.
  UdpRelayStandIn stray({"--reply", "fixed", "--stray-text",
                         R"({"status":1,"header":{},"body":"stray","error":""})"});
  ASSERT_NE(stray.port(), 0);
  // The stray reply has status 1, so status 200 shows the client took only the datagram from the
  // server's own port.
  UdpOutcome outcome = exchange(stray.address());
  ASSERT_TRUE(outcome.ok()) << error_of(outcome);
  EXPECT_EQ(outcome->status, 200);

  UdpRelayStandIn elsewhere({"--reply", "fixed", "--from", "other-port"});
  ASSERT_NE(elsewhere.port(), 0);
  // When the reply comes only from another port, nothing is accepted and the client times out.
  EXPECT_EQ(error_of(exchange(elsewhere.address())), "等待响应超时");
}

TEST(UdpRelay, TimesOutWhenNoReplyComes) {
  // This server takes the request and never answers.
  UdpRelayStandIn silent({"--reply", "none"});
  ASSERT_NE(silent.port(), 0);
  ::testing::internal::CaptureStdout();
  std::string error = error_of(exchange(silent.address()));
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(error, "等待响应超时");
  EXPECT_NE(printed.find("等待服务器响应 (超时 5 秒)..."), std::string::npos);
  // No response-time line is printed when the wait ends in a timeout.
  EXPECT_EQ(printed.find("响应时间"), std::string::npos);
}

TEST(UdpRelay, FormatsTimesAndIds) {
  using namespace std::chrono;
  // The 999 microseconds are dropped, not rounded, so the milliseconds stay .987.
  auto time = system_clock::time_point(seconds(1700000000) + milliseconds(987) + microseconds(999));
  EXPECT_EQ(udp_client::format_utc(time), "2023-11-14 22:13:20.987 UTC");
  // Ids are zero-padded to 16 upper-case hex digits, checked from a small value to all ones.
  EXPECT_EQ(udp_client::id_mismatch_text(0x1A, 0xFFFFFFFFFFFFFFFFULL),
            "响应消息ID不匹配: 期望 0x000000000000001A, 收到 0xFFFFFFFFFFFFFFFF");
}

}  // namespace
}  // namespace vantori
