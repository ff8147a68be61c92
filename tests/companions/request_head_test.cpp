/*
 * Tests parse_request_head, which takes a whole request head and returns a variant: either a
 * ProxyRequest or a RequestError that carries an HTTP status. CONNECT heads must become tunnel
 * requests. Absolute http URLs must become forward requests, whose upstream_head is rewritten byte
 * for byte for the origin. Every malformed or unsupported head must come back as 400, 501 or 505,
 * and a head longer than kMaxHeadSize must be refused. Each test walks a table of cases and names
 * the failing head in its message.
 */
#include "radazaz/request_head.h"

#include <gtest/gtest.h>

namespace vantori::radazaz {
namespace {

TEST(RequestHead, ReadsAConnectTarget) {
  // The expected host is lowercased and has no brackets, whatever the head had: "Example.COM"
  // becomes "example.com" and "[::1]" becomes "::1". The port is the number after the last colon.
  struct {
    std::string head;
    std::string host;
    std::uint16_t port;
  } cases[] = {
      {"CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n", "example.com", 443},
      {"CONNECT Example.COM:8443 HTTP/1.0\r\n\r\n", "example.com", 8443},
      {"CONNECT [::1]:443 HTTP/1.1\r\n\r\n", "::1", 443},
      {"CONNECT 127.0.0.1:65535 HTTP/1.1\r\n\r\n", "127.0.0.1", 65535},
  };
  for (const auto& entry : cases) {
    auto parsed = parse_request_head(entry.head);
    // ASSERT rather than EXPECT, because std::get on the next line would throw if the parse had
    // failed. Streaming the head names the case that broke.
    ASSERT_TRUE(std::holds_alternative<ProxyRequest>(parsed)) << entry.head;
    const auto& request = std::get<ProxyRequest>(parsed);
    EXPECT_EQ(request.kind, ProxyRequest::Kind::tunnel);
    EXPECT_EQ(request.destination.host, entry.host);
    EXPECT_EQ(request.destination.port, entry.port);
  }
}

TEST(RequestHead, RewritesAPlainRequestForTheOrigin) {
  struct {
    std::string head;
    std::string host;
    std::uint16_t port;
    std::string upstream;
  } cases[] = {
      {"GET http://example.com/a?b=c HTTP/1.1\r\nHost: example.com\r\nAccept: */*\r\n"
       "Proxy-Connection: Keep-Alive\r\n\r\n",
       "example.com", 80,
       "GET /a?b=c HTTP/1.1\r\nHost: example.com\r\nAccept: */*\r\nConnection: close\r\n\r\n"},
      // No path, a port, another Host, and fields named by Connection dropped with it.
      {"POST HTTP://Example.com:8080 HTTP/1.0\r\nHost: elsewhere\r\nConnection: keep-alive, "
       "X-Hop\r\nX-Hop: 1\r\nKeep-Alive: 300\r\nProxy-Authorization: Basic eDp5\r\n"
       "Content-Length: 3\r\n\r\n",
       "example.com", 8080,
       "POST / HTTP/1.0\r\nHost: Example.com:8080\r\nContent-Length: 3\r\nConnection: "
       "close\r\n\r\n"},
      {"GET http://[::1]:81?x HTTP/1.1\r\nUser-Agent:  spaced value \t\r\n\r\n", "::1", 81,
       "GET /?x HTTP/1.1\r\nHost: [::1]:81\r\nUser-Agent: spaced value\r\nConnection: "
       "close\r\n\r\n"},
  };
  for (const auto& entry : cases) {
    auto parsed = parse_request_head(entry.head);
    ASSERT_TRUE(std::holds_alternative<ProxyRequest>(parsed)) << entry.head;
    const auto& request = std::get<ProxyRequest>(parsed);
    // Without a port in the URL the destination port is 80, as the first case shows.
    EXPECT_EQ(request.kind, ProxyRequest::Kind::forward);
    EXPECT_EQ(request.destination.host, entry.host);
    EXPECT_EQ(request.destination.port, entry.port);
    EXPECT_EQ(request.upstream_head, entry.upstream);
  }
}

TEST(RequestHead, RefusesWhatItCannotServe) {
  // 400 is for a head that cannot be parsed. 501 is for a well-formed request whose scheme is not
  // http. 505 is for a version other than HTTP/1.0 or HTTP/1.1.
  struct {
    std::string head;
    int status;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: example.com\r\n\r\n", 400},  // origin form
      {"GET https://example.com/ HTTP/1.1\r\n\r\n", 501},    // TLS without a tunnel
      {"GET ftp://example.com/ HTTP/1.1\r\n\r\n", 501},
      {"GET http://example.com/ HTTP/2.0\r\n\r\n", 505},
      {"GET http://example.com/ XYZ\r\n\r\n", 400},
      {"GET  http://example.com/ HTTP/1.1\r\n\r\n", 400},  // two spaces
      {"GET http://example.com/\r\n\r\n", 400},            // no version
      {"CONNECT example.com HTTP/1.1\r\n\r\n", 400},       // no port
      {"CONNECT example.com:0 HTTP/1.1\r\n\r\n", 400},
      {"CONNECT example.com:65536 HTTP/1.1\r\n\r\n", 400},
      {"CONNECT example.com:44x HTTP/1.1\r\n\r\n", 400},
      {"CONNECT [::1:443 HTTP/1.1\r\n\r\n", 400},
      {"CONNECT [not-v6]:443 HTTP/1.1\r\n\r\n", 400},
      {"CONNECT a:b:443 HTTP/1.1\r\n\r\n", 400},
      {"GET http://user@example.com/ HTTP/1.1\r\n\r\n", 400},
      {"GET http://exa mple.com/ HTTP/1.1\r\n\r\n", 400},
      {"GET http:/// HTTP/1.1\r\n\r\n", 400},  // no host
      {"GET http://example.com/ HTTP/1.1\r\nNo colon\r\n\r\n", 400},
      {"GET http://example.com/ HTTP/1.1\r\nBad Name: x\r\n\r\n", 400},
      {"GET http://example.com/ HTTP/1.1\r\n folded: x\r\n\r\n", 400},
      {"GET http://example.com/ HTTP/1.1\r\nX: a\nInjected: b\r\n\r\n", 400},
      {"GET http://example.com/ HTTP/1.1\r\nX: a\rb\r\n\r\n", 400},
      {"G@T http://example.com/ HTTP/1.1\r\n\r\n", 400},
      {"GET http://example.com/ HTTP/1.1\r\n", 400},  // unfinished
      {"\r\n\r\n", 400},
  };
  // Because these are ASSERTs inside the loop, the first case that parses successfully ends the
  // whole test, so any later cases in the table go unchecked until that one passes.
  for (const auto& entry : cases) {
    auto parsed = parse_request_head(entry.head);
    ASSERT_TRUE(std::holds_alternative<RequestError>(parsed)) << entry.head;
    EXPECT_EQ(std::get<RequestError>(parsed).status, entry.status) << entry.head;
  }
}

TEST(RequestHead, RefusesAHeadOverTheLimit) {
  // The field value alone is kMaxHeadSize bytes, so the request line and line ends push the head
  // past the limit while it stays well formed everywhere else. Only the size check can reject it.
  std::string head = "GET http://example.com/ HTTP/1.1\r\nX: ";
  head += std::string(kMaxHeadSize, 'a') + "\r\n\r\n";
  auto parsed = parse_request_head(head);
  ASSERT_TRUE(std::holds_alternative<RequestError>(parsed));
  // The expected status for an oversized head is the same 400 that a malformed head gets.
  EXPECT_EQ(std::get<RequestError>(parsed).status, 400);
}

}  // namespace
}  // namespace vantori::radazaz
