/*
 * Tests send_http_request, relay_request and fetch_text end to end against LoopbackServer
 * instances. Most servers echo what they received, so a case can check what the relay put on the
 * wire. Others answer with crafted heads, to check what the relay returns. relay blocks until the
 * callback settles its promise. response_of and error_of turn the outcome into a response or an
 * error text, and record a failure when the outcome is of the other kind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <future>

#include "http_client/http_relay.h"
#include "loopback_server.h"
#include "test_runtime.h"

namespace vantori {
namespace {

using http_client::RelayOutcome;
using records::HttpRequest;
using records::HttpResponse;
using testing::LoopbackServer;
using testing::ReceivedRequest;

RelayOutcome relay(HttpRequest request) {
  std::promise<RelayOutcome> outcome;
  http_client::send_http_request(
      testing::runtime_context(), std::move(request),
      [&](RelayOutcome result) { outcome.set_value(std::move(result)); });
  return outcome.get_future().get();
}

HttpResponse response_of(RelayOutcome outcome) {
  // A failed outcome is reported but yields an empty response, so the case can go on checking.
  if (!outcome) ADD_FAILURE() << outcome.error();
  return outcome ? *outcome : HttpResponse{};
}

std::string error_of(RelayOutcome outcome) {
  EXPECT_FALSE(outcome.ok());
  return outcome ? "" : outcome.error();
}

// Answers with what it received, so tests can see what went on the wire.
std::string echo(const ReceivedRequest& request) {
  // The body is the request line, the raw head, a blank line and then the content, so "\n\n" marks
  // where the sent content begins.
  return LoopbackServer::answer(
      200, "Content-Type: text/plain\r\n",
      request.method + " " + request.target + "\n" + request.head + "\n\n" + request.body);
}

TEST(HttpRelay, SendsMethodHeadersAndBodyAsGiven) {
  LoopbackServer server(echo);
  HttpRequest request{server.url("/echo"),
                      "get",
                      {{"Content-Type", "application/json"},
                       {"X-Split", "a\nb"},
                       {"X-Name", "中文"},
                       {"bad name", "x"}},
                      "{}"};
  HttpResponse response = response_of(relay(request));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.error, "");
  const std::string& seen = response.body;
  EXPECT_TRUE(seen.starts_with("get /echo\n")) << seen;
  EXPECT_NE(seen.find("content-type: application/json\r\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("x-name: 中文"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Accept: */*"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("x-split"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("bad name"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("User-Agent"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Accept-Encoding"), std::string::npos) << seen;
  EXPECT_TRUE(seen.ends_with("\n\n{}")) << seen;
}

TEST(HttpRelay, KeepsTheRequestsOwnAcceptHeaderAndSendsNoContentTypeOfItsOwn) {
  LoopbackServer server(echo);
  auto seen = response_of(relay({server.url("/"), "POST", {{"ACCEPT", "text/html"}}, "x=1"})).body;
  EXPECT_NE(seen.find("accept: text/html"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("*/*"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Content-Type"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Expect"), std::string::npos) << seen;
}

// The head as the echo server saw it, in lower case, and the number of times `name` starts a line.
std::size_t header_count(std::string seen, const std::string& name) {
  // Lower-casing first makes the match blind to case. A name counts only right after a line break,
  // so neither the request line nor text inside values is counted.
  std::transform(seen.begin(), seen.end(), seen.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::size_t count = 0;
  for (auto at = seen.find("\n" + name + ":"); at != std::string::npos;
       at = seen.find("\n" + name + ":", at + 1)) {
    ++count;
  }
  return count;
}

TEST(HttpRelay, FramesTheContentItselfWhateverLengthOrCodingTheRequestNames) {
  LoopbackServer server(echo);
  // Whatever framing header the caller names, the relay sends exactly one Content-Length with the
  // real size (3 for "abc") and no Transfer-Encoding.
  const std::pair<const char*, const char*> framing[] = {{"content-length", "0"},
                                                         {"Content-Length", "100"},
                                                         {"transfer-encoding", "chunked"},
                                                         {"Transfer-Encoding", "gzip, chunked"}};
  for (const auto& [name, value] : framing) {
    auto seen = response_of(relay({server.url("/"), "POST", {{name, value}}, "abc"})).body;
    EXPECT_NE(seen.find("\nContent-Length: 3"), std::string::npos) << seen;
    EXPECT_EQ(header_count(seen, "content-length"), 1u) << seen;
    EXPECT_EQ(header_count(seen, "transfer-encoding"), 0u) << seen;
    EXPECT_TRUE(seen.ends_with("\n\nabc")) << seen;
  }
}

TEST(HttpRelay, SendsHeadersWithEmptyValuesAndThenAddsNoDefaultAccept) {
  LoopbackServer server(echo);
  auto seen =
      response_of(relay({server.url("/"), "GET", {{"X-Empty", ""}, {"accept", ""}}, ""})).body;
  EXPECT_EQ(header_count(seen, "x-empty"), 1u) << seen;
  EXPECT_EQ(header_count(seen, "accept"), 1u) << seen;
  EXPECT_EQ(seen.find("*/*"), std::string::npos) << seen;
}

// The deadline is set inside relay_request, so it falls between the two clock readings plus 30
// seconds. The request is only built here, never run.
TEST(HttpRelay, GivesTheRequestThirtySecondsFromTheCall) {
  auto before = std::chrono::steady_clock::now();
  auto request = http_client::relay_request({"http://127.0.0.1:9/", "GET", {}, ""});
  auto after = std::chrono::steady_clock::now();
  ASSERT_TRUE(request.ok()) << request.error();
  ASSERT_TRUE(request->deadline.has_value());
  EXPECT_GE(*request->deadline, before + std::chrono::seconds(30));
  EXPECT_LE(*request->deadline, after + std::chrono::seconds(30));
}

TEST(HttpRelay, RefusesMethodsThatAreNoToken) {
  int connections = 0;
  LoopbackServer server([&](const ReceivedRequest& r) {
    ++connections;
    return echo(r);
  });
  // The four methods are empty, contain a space, end in a carriage return, or contain non-ASCII
  // bytes. All are refused with the same text, before any connection is made.
  for (const char* method : {"", "GE T", "GET\r", "G\xc3\xa9T"}) {
    EXPECT_EQ(error_of(relay({server.url("/"), method, {}, ""})),
              "Invalid method: invalid HTTP method")
        << method;
  }
  EXPECT_EQ(connections, 0);
}

TEST(HttpRelay, AnswersEveryStatusAndFiltersResponseHeaders) {
  LoopbackServer server([](const ReceivedRequest&) {
    // With a repeated Set-Cookie, the last value wins. A header whose value holds a non-ASCII byte
    // is dropped, and names come back lower-cased. A 404 is still a response, not an error.
    return LoopbackServer::answer(404,
                                  "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\nX-Latin: caf\xe9\r\n"
                                  "X-Plain: yes\r\n",
                                  "not here");
  });
  HttpResponse response = response_of(relay({server.url("/missing"), "GET", {}, ""}));
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "not here");
  EXPECT_EQ(response.header.at("set-cookie"), "b=2");
  EXPECT_EQ(response.header.at("x-plain"), "yes");
  EXPECT_FALSE(response.header.contains("x-latin"));
  EXPECT_FALSE(response.header.contains("X-Plain"));
}

// Only names of visible ASCII are header names; the trailers of a chunked body are no headers.
TEST(HttpRelay, AnswersOnlyHeadersThePageCanRead) {
  LoopbackServer server([](const ReceivedRequest&) -> std::string {
    // Names with a non-ASCII byte or a space are dropped, and the trailer after the final chunk is
    // not merged into the headers. The chunked body decodes to "abc".
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Caf\xe9: 1\r\n"
           "X-\xe4\xb8\xad: 2\r\nBad Name: 3\r\nX-Plain: 4\r\nConnection: close\r\n\r\n"
           "3\r\nabc\r\n0\r\nX-Trailer: 5\r\n\r\n";
  });
  HttpResponse response = response_of(relay({server.url("/"), "GET", {}, ""}));
  EXPECT_EQ(response.body, "abc");
  EXPECT_EQ(response.header,
            (records::HeaderMap{
                {"transfer-encoding", "chunked"}, {"x-plain", "4"}, {"connection", "close"}}));
}

TEST(HttpRelay, FollowsNineRedirectsAndFailsOnTheTenth) {
  LoopbackServer server([](const ReceivedRequest& request) {
    // The hop count is the last path segment, and /hop/n redirects to /hop/n-1 until 0 answers.
    // From /hop/9 that takes nine redirects; /hop/10 needs ten and fails.
    int left = std::stoi(request.target.substr(request.target.rfind('/') + 1));
    if (left == 0) return LoopbackServer::answer(200, "", "arrived");
    return LoopbackServer::answer(302, "Location: /hop/" + std::to_string(left - 1) + "\r\n", "");
  });
  EXPECT_EQ(response_of(relay({server.url("/hop/9"), "GET", {}, ""})).body, "arrived");
  auto error = error_of(relay({server.url("/hop/10"), "GET", {}, ""}));
  EXPECT_TRUE(error.starts_with("Request failed: ")) << error;
}

// 303, and 301 or 302 after a POST, continue as a GET without content; the rest keep both.
TEST(HttpRelay, FollowsRedirectsAsAStandardClientDoes) {
  LoopbackServer server([](const ReceivedRequest& request) {
    if (request.target == "/to") return echo(request);
    // Any target but /to is read as a status. For example, /303 answers 303 with Location: /to,
    // and the echo at /to shows which method, body and Content-Type followed.
    return LoopbackServer::answer(std::stoi(request.target.substr(1)), "Location: /to\r\n", "");
  });
  for (const auto& entry : testing::kRedirectRules) {
    std::string status = std::to_string(entry.status);
    auto seen =
        response_of(
            relay(
                {server.url("/" + status), entry.method, {{"content-type", "text/plain"}}, "x=1"}))
            .body;
    std::string label = std::string(entry.method) + " " + status + ": " + seen;
    EXPECT_TRUE(seen.starts_with(std::string(entry.method_after) + " /to\n")) << label;
    // keeps_content decides both whether the body x=1 arrives and whether the content-type header
    // survives the hop.
    EXPECT_EQ(seen.ends_with("\n\nx=1"), entry.keeps_content) << label;
    EXPECT_EQ(header_count(seen, "content-type"), entry.keeps_content ? 1u : 0u) << label;
  }
}

TEST(HttpRelay, KeepsCredentialsToTheSiteTheyWereMeantFor) {
  LoopbackServer server([](const ReceivedRequest& request) {
    if (request.target.starts_with("/to")) return echo(request);
    return LoopbackServer::answer(302, "Location: " + request.target.substr(1) + "\r\n", "");
  });
  std::string port = std::to_string(server.port());
  HttpRequest request{"", "GET", {{"Authorization", "Basic eDp5"}, {"Cookie", "a=1"}}, ""};
  request.url = server.url("/http://127.0.0.1:" + port + "/to");
  auto same_site = response_of(relay(request)).body;
  EXPECT_EQ(header_count(same_site, "authorization"), 1u) << same_site;
  EXPECT_EQ(header_count(same_site, "cookie"), 1u) << same_site;
  request.url = server.url("/http://localhost:" + port + "/to");
  auto other_site = response_of(relay(request)).body;
  EXPECT_EQ(header_count(other_site, "authorization"), 0u) << other_site;
  EXPECT_EQ(header_count(other_site, "cookie"), 0u) << other_site;
}

TEST(HttpRelay, RefusesUnusableAddressesWithoutGuessingAScheme) {
  std::atomic<int> connections = 0;
  LoopbackServer server([&](const ReceivedRequest& r) {
    ++connections;
    return echo(r);
  });
  std::string authority = "127.0.0.1:" + std::to_string(server.port());
  // The refused texts are: no scheme, ftp, file, a URL without a host, a bare authority, and an
  // authority behind only "//". None of them is read as http, and none connects.
  for (const std::string& url : {std::string("not a url"), std::string("ftp://127.0.0.1/file"),
                                 std::string("file:///etc/passwd"), std::string("http://"),
                                 authority + "/x", "//" + authority + "/x"}) {
    auto error = error_of(relay({url, "GET", {}, ""}));
    EXPECT_TRUE(error.starts_with("Request failed: ")) << url << ": " << error;
  }
  EXPECT_EQ(connections, 0);
}

TEST(HttpRelay, NeverFollowsARedirectToAnotherScheme) {
  LoopbackServer server([](const ReceivedRequest&) {
    return LoopbackServer::answer(302, "Location: file:///etc/passwd\r\n", "");
  });
  // A Location with the file scheme fails the whole request; it is neither followed nor ignored.
  auto error = error_of(relay({server.url("/"), "GET", {}, ""}));
  EXPECT_TRUE(error.starts_with("Request failed: ")) << error;
}

TEST(HttpRelay, DecodesTheBodyByItsDeclaredCharset) {
  // Bytes are decoded by the declared charset. Without one, the same four bytes come back as four
  // replacement characters. A UTF-8 byte order mark is stripped even though the header names GBK,
  // and a 204 gives an empty body.
  const std::string gbk = "\xd6\xd0\xce\xc4";  // 中文
  LoopbackServer server([&](const ReceivedRequest& request) {
    if (request.target == "/gbk") {
      return LoopbackServer::answer(200, "Content-Type: text/plain; charset=gbk\r\n", gbk);
    }
    if (request.target == "/bom") {
      return LoopbackServer::answer(200, "Content-Type: text/plain; charset=gbk\r\n",
                                    "\xef\xbb\xbfhi");
    }
    if (request.target == "/empty") return LoopbackServer::answer(204, "", "");
    return LoopbackServer::answer(200, "Content-Type: text/plain\r\n", gbk);
  });
  EXPECT_EQ(response_of(relay({server.url("/gbk"), "GET", {}, ""})).body, "中文");
  EXPECT_EQ(response_of(relay({server.url("/plain"), "GET", {}, ""})).body,
            "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(response_of(relay({server.url("/bom"), "GET", {}, ""})).body, "hi");
  EXPECT_EQ(response_of(relay({server.url("/empty"), "GET", {}, ""})).body, "");
}

struct BodySizeCase {
  const char* name;
  std::size_t size;
  const char* framing;  // the head's framing lines
};

TEST(HttpRelay, RefusesABodyBeyondItsCap) {
  constexpr std::size_t kCap = http_client::kMaxResponseBodyBytes;
  // The Content-Length lines take kCap to be 16777216 bytes. A body of exactly the cap passes. One
  // byte more fails, whether the length is announced, absent, or far larger than what is actually
  // sent.
  const BodySizeCase cases[] = {
      {"at the cap", kCap, "Content-Length: 16777216\r\n"},
      {"one byte more", kCap + 1, "Content-Length: 16777217\r\n"},
      {"without a length", kCap + 1, ""},
      {"announcing a gigabyte", kCap + 1, "Content-Length: 1073741824\r\n"},
  };
  const std::string bytes(kCap + 1, 'x');
  for (const auto& entry : cases) {
    // Each case gets a fresh server that captures entry and bytes by reference. It is destroyed,
    // joining its threads, at the end of its iteration, even after continue.
    LoopbackServer server([&](const ReceivedRequest&) {
      return "HTTP/1.1 200 OK\r\n" + std::string(entry.framing) + "Connection: close\r\n\r\n" +
             bytes.substr(0, entry.size);
    });
    auto outcome = relay({server.url("/"), "GET", {}, ""});
    if (entry.size == kCap) {
      EXPECT_EQ(response_of(outcome).body.size(), kCap);
      continue;
    }
    auto error = error_of(outcome);
    EXPECT_TRUE(error.starts_with("Failed to read response body: ")) << entry.name << ": " << error;
    // The error must also state the cap as a number of bytes.
    EXPECT_NE(error.find(std::to_string(kCap) + " bytes"), std::string::npos)
        << entry.name << ": " << error;
  }
}

TEST(FetchText, AnswersTheBodyWhateverTheStatus) {
  // A 500 still yields text. The reply echoes the full target, query included, together with bytes
  // that decode only under the declared charset.
  LoopbackServer server([](const ReceivedRequest& request) {
    return LoopbackServer::answer(500, "Content-Type: text/plain; charset=gbk\r\n",
                                  request.target + " \xd6\xd0");
  });
  std::promise<Result<std::string>> outcome;
  http_client::fetch_text(
      testing::runtime_context(), server.url("/timestamp.php?t=0"),
      [&](Result<std::string> result) { outcome.set_value(std::move(result)); });
  auto result = outcome.get_future().get();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, "/timestamp.php?t=0 中");
}

}  // namespace
}  // namespace vantori
