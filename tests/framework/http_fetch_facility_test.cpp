/*
 * Exercises the http facility's fetch operations against servers on the loopback address. A page
 * first calls fetch to check and store a request and get its rid, then fetch_send to send it and
 * get the status and headers, then fetch_read_body for the body, which ends the request.
 * fetch_cancel ends a request at any point, and a body left unread is dropped after a deadline.
 * The tests cover what goes on the wire, redirects and proxies, body and framing limits, the scope
 * of addresses, argument checks, the order of operations, and when held body bytes are let go.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "facility_call.h"
#include "framework/facilities/http_fetch.h"
#include "http_client/web_request.h"
#include "loopback_server.h"
#include "manifest/app_context.h"
#include "support/fake_app.h"
#include "support/peers.h"

namespace vantori {
namespace {

using framework::Json;
using framework::facilities::Http;
using testing::CrossSchemeRedirect;
using testing::LoopbackServer;
using testing::ReceivedRequest;

// Header pairs as the page sends them: [[name, value], ...].
Json pairs(std::initializer_list<std::pair<std::string, std::string>> list) {
  // Example: pairs({{"A", "1"}}) gives [["A","1"]].
  Json out = Json::array();
  for (const auto& [name, value] : list) out.push_back(Json::array({name, value}));
  return out;
}

// The facility in an app with the client's real context, so its grants and scopes apply.
class FetchTest : public ::testing::Test {
 public:
  testing::Answer call(std::string_view operation, Json args) {
    return testing::call_facility(http_, *app_, operation, std::move(args));
  }

  // Prepares a request and gives its rid.
  std::uint64_t prepare(const std::string& url, const std::string& method = "GET",
                        Json headers = Json::array(), Json body = nullptr) {
    auto answer =
        call("fetch", {{"url", url}, {"method", method}, {"headers", headers}, {"body", body}});
    EXPECT_TRUE(answer.resolved) << url << ": " << answer.text;
    // On failure the test is already marked failed and 0 is returned, so any later call made with
    // it fails too.
    return answer.resolved ? answer.value().at("rid").get<std::uint64_t>() : 0;
  }

 protected:
  std::unique_ptr<framework::App> app_ = testing::fake_app({}, manifest::build_app_context());
  Http http_;
};

// Records what the loopback server was asked.
struct Recorder {
  // add and count both take the lock, so the server's handler and the test can use the list from
  // different threads.
  std::mutex lock;
  std::vector<ReceivedRequest> requests;

  void add(const ReceivedRequest& request) {
    std::lock_guard hold(lock);
    requests.push_back(request);
  }
  std::size_t count() {
    std::lock_guard hold(lock);
    return requests.size();
  }
};

TEST_F(FetchTest, SendsTheRequestAndGivesHeadThenBody) {
  Recorder recorder;
  LoopbackServer server([&](const ReceivedRequest& request) {
    recorder.add(request);
    return LoopbackServer::answer(
        201, "X-Seen: one\r\nx-seen: two\r\nContent-Type: text/plain; charset=gbk\r\n",
        "\xD6\xD0\xCE\xC4");  // 中文 in GBK
  });
  std::uint64_t rid = prepare(server.url("/api?q=1"), "POST",
                              pairs({{"X-Token", "abc"}, {"Accept", "application/json"}}), "hello");
  EXPECT_EQ(recorder.count(), 0u) << "fetch only prepares";

  auto head = call("fetch_send", {{"rid", rid}});
  ASSERT_TRUE(head.resolved) << head.text;
  // Response headers come back lowercased and in the order received, with repeated names kept as
  // separate pairs, and they include the content-length and connection the server sent.
  Json expected_headers = pairs({{"x-seen", "one"},
                                 {"x-seen", "two"},
                                 {"content-type", "text/plain; charset=gbk"},
                                 {"content-length", "4"},
                                 {"connection", "close"}});
  EXPECT_EQ(head.value(), Json({{"status", 201},
                                {"statusText", "X"},
                                {"url", server.url("/api?q=1")},
                                {"headers", expected_headers},
                                {"rid", rid}}));
  auto body = call("fetch_read_body", {{"rid", rid}});
  ASSERT_TRUE(body.resolved) << body.text;
  // The body is converted from the charset named in the content type into the UTF-8 text compared
  // here.
  EXPECT_EQ(body.value(), "中文");

  ASSERT_EQ(recorder.count(), 1u);
  const ReceivedRequest& received = recorder.requests[0];
  EXPECT_EQ(received.method, "POST");
  EXPECT_EQ(received.target, "/api?q=1");
  EXPECT_EQ(received.body, "hello");
  EXPECT_NE(received.head.find("X-Token: abc\r\n"), std::string::npos) << received.head;
  EXPECT_NE(received.head.find("Accept: application/json"), std::string::npos) << received.head;
  // The facility adds neither a Content-Type for the string body nor an Expect header.
  EXPECT_EQ(received.head.find("Content-Type"), std::string::npos) << "none added";
  EXPECT_EQ(received.head.find("Expect"), std::string::npos) << received.head;

  auto again = call("fetch_read_body", {{"rid", rid}});
  EXPECT_EQ(again.text, "no request is open with the id " + std::to_string(rid))
      << "a read body ends the request";
}

TEST_F(FetchTest, FollowsRedirectsWithinHttpAndStopsAtOtherSchemes) {
  LoopbackServer server([&](const ReceivedRequest& request) {
    // A relative Location is resolved against the request's address.
    if (request.target == "/old") return LoopbackServer::answer(302, "Location: /new\r\n", "");
    if (request.target == "/file") {
      return LoopbackServer::answer(302, "Location: file:///etc/passwd\r\n", "");
    }
    return LoopbackServer::answer(200, "", "here");
  });
  std::uint64_t rid = prepare(server.url("/old"));
  auto head = call("fetch_send", {{"rid", rid}});
  ASSERT_TRUE(head.resolved) << head.text;
  // The head reports the address reached after the redirect, not the one prepared.
  EXPECT_EQ(head.value().at("url"), server.url("/new"));
  EXPECT_EQ(head.value().at("status"), 200);
  EXPECT_EQ(call("fetch_read_body", {{"rid", rid}}).value(), "here");

  std::uint64_t to_file = prepare(server.url("/file"));
  // A redirect to another scheme fails the send, and the failure names the file scheme.
  auto refused = call("fetch_send", {{"rid", to_file}});
  EXPECT_FALSE(refused.resolved);
  EXPECT_TRUE(refused.text.starts_with("the request failed: ")) << refused.text;
  EXPECT_NE(refused.text.find("file"), std::string::npos) << refused.text;
}

// Answers with what it received, so tests can see what went on the wire.
std::string echo(const ReceivedRequest& request) {
  // Example: a GET of /to with no body gives "GET /to\n", the received head, two line breaks and
  // an empty body.
  return LoopbackServer::answer(
      200, "", request.method + " " + request.target + "\n" + request.head + "\n\n" + request.body);
}

// How many lines of the head seen by the echo server start with `name` in any case.
std::size_t header_count(const std::string& seen, const std::string& name) {
  std::size_t count = 0;
  std::size_t at = 0;
  // Each candidate starts just after a line break, so the request line before the first break is
  // never counted.
  while ((at = seen.find('\n', at)) != std::string::npos) {
    ++at;
    // Takes the name's length plus one for the colon and lowercases it, so "Content-Type:" and
    // "content-type:" both count; a shorter tail gives a shorter string that cannot match.
    std::string line = seen.substr(at, name.size() + 1);
    std::transform(line.begin(), line.end(), line.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (line == name + ":") ++count;
  }
  return count;
}

// The body of a fetch that the server answered, or the failure's text.
std::string fetched(FetchTest& test, std::uint64_t rid) {
  auto head = test.call("fetch_send", {{"rid", rid}});
  // A failed send returns its failure text in place of a body, so callers can compare either one.
  if (!head.resolved) return head.text;
  auto body = test.call("fetch_read_body", {{"rid", rid}});
  return body.resolved ? body.value().get<std::string>() : body.text;
}

// 303, and 301 or 302 after a POST, continue as a GET without content or the headers that
// describe it; the rest keep method, content and headers.
TEST_F(FetchTest, FollowsRedirectsAsAStandardClientDoes) {
  LoopbackServer server([](const ReceivedRequest& request) {
    if (request.target == "/to") return echo(request);
    // Any other path is read as a status code: /303 answers 303 with a Location of /to.
    return LoopbackServer::answer(std::stoi(request.target.substr(1)), "Location: /to\r\n", "");
  });
  for (const auto& c : testing::kRedirectRules) {
    std::string status = std::to_string(c.status);
    std::string seen = fetched(*this, prepare(server.url("/" + status), c.method,
                                              pairs({{"Content-Type", "text/plain"}}), "x=1"));
    std::string label = std::string(c.method) + " " + status + ": " + seen;
    EXPECT_TRUE(seen.starts_with(std::string(c.method_after) + " /to\n")) << label;
    // The echoed text ends with the body, so only a redirect that keeps the content still ends
    // with x=1.
    EXPECT_EQ(seen.ends_with("\n\nx=1"), c.keeps_content) << label;
    EXPECT_EQ(header_count(seen, "content-type"), c.keeps_content ? 1u : 0u) << label;
  }
}

TEST_F(FetchTest, FramesTheContentItselfWhateverLengthOrCodingThePageNames) {
  LoopbackServer server(echo);
  // The page names a length of 0 for a 3-byte body, or a chunked coding the body does not use.
  const std::pair<std::string, std::string> framing[] = {{"Content-Length", "0"},
                                                         {"transfer-encoding", "chunked"}};
  for (const auto& [name, value] : framing) {
    std::string seen =
        fetched(*this, prepare(server.url("/"), "POST", pairs({{name, value}}), "abc"));
    // Whatever the page named, exactly one Content-Length of 3 goes out, and no Transfer-Encoding.
    EXPECT_EQ(header_count(seen, "content-length"), 1u) << seen;
    EXPECT_NE(seen.find("\nContent-Length: 3"), std::string::npos) << seen;
    EXPECT_EQ(header_count(seen, "transfer-encoding"), 0u) << seen;
    EXPECT_TRUE(seen.ends_with("\n\nabc")) << seen;
  }
}

TEST_F(FetchTest, RefusesABodyBeyondTheRelaysCap) {
  constexpr std::size_t kCap = http_client::kMaxResponseBodyBytes;
  const std::string bytes(kCap + 1, 'x');
  LoopbackServer server([&](const ReceivedRequest& request) {
    // /cap answers with exactly kCap bytes and any other path with kCap + 1.
    return LoopbackServer::answer(200, "",
                                  bytes.substr(0, request.target == "/cap" ? kCap : kCap + 1));
  });
  EXPECT_EQ(fetched(*this, prepare(server.url("/cap"))).size(), kCap);
  std::uint64_t rid = prepare(server.url("/over"));
  auto head = call("fetch_send", {{"rid", rid}});
  // The head still arrives for an oversized body; the limit applies only when the body is read.
  EXPECT_TRUE(head.resolved) << head.text;
  auto body = call("fetch_read_body", {{"rid", rid}});
  EXPECT_FALSE(body.resolved);
  EXPECT_TRUE(
      body.text.starts_with("the response body could not be read: Response body larger "
                            "than the limit of 16777216 bytes for url (" +
                            server.url("/over") + ")"))
      << body.text;
  // Nothing of the refused body is kept after the failure.
  EXPECT_EQ(testing::Peer<Http>::body_bytes_held(http_), 0u);
}

// The proxies are taken once for the whole process, so the case runs in a process of its own.
TEST_F(FetchTest, ARedirectGoesThroughTheProxyOfItsOwnScheme) {
  // EXPECT_EXIT runs the block in a child process; the threadsafe style starts that child afresh
  // instead of forking a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Passes only if the child exits with 0, which it does when redirect.tunnelled holds and the
  // send failed; after the clearing below, the HTTPS_PROXY set to the proxy's address is the only
  // proxy variable left.
  EXPECT_EXIT(
      {
        for (const char* name : {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy",
                                 "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) {
          // Clears each proxy variable in both letter cases.
          unsetenv(name);
        }
        setenv("GSETTINGS_BACKEND", "memory", 1);
        CrossSchemeRedirect redirect;
        setenv("HTTPS_PROXY", redirect.https_proxy.url("").c_str(), 1);
        auto sent = call("fetch_send", {{"rid", prepare(redirect.site.url("/"))}});
        std::exit(redirect.tunnelled && sent.text.starts_with("the request failed: ") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(FetchTest, AddressesOutsideHttpAndHttpsAreRefusedBeforeAnythingIsSent) {
  Recorder recorder;
  LoopbackServer server([&](const ReceivedRequest& request) {
    recorder.add(request);
    return LoopbackServer::answer(200, "", "");
  });
  const std::string outside =
      "the address is outside the fetch scope, which admits http and "
      "https only: ";
  struct Case {
    std::string url;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"file:///etc/passwd", outside + "file:///etc/passwd"},
      {"FILE:///etc/passwd", outside + "FILE:///etc/passwd"},
      {"ftp://127.0.0.1:" + std::to_string(server.port()) + "/",
       outside + "ftp://127.0.0.1:" + std::to_string(server.port()) + "/"},
      {"javascript:alert(1)", outside + "javascript:alert(1)"},
      {"localhost:" + std::to_string(server.port()),
       outside + "localhost:" + std::to_string(server.port())},
      {"127.0.0.1:" + std::to_string(server.port()),
       "the address is not a valid URL: 127.0.0.1:" + std::to_string(server.port())},
      {"/relative", "the address is not a valid URL: /relative"},
      {"http://", "the address is not a valid URL: http:// (No host part in the URL)"},
  };
  for (const Case& c : cases) {
    auto answer =
        call("fetch",
             {{"url", c.url}, {"method", "GET"}, {"headers", Json::array()}, {"body", nullptr}});
    EXPECT_FALSE(answer.resolved) << c.url;
    EXPECT_EQ(answer.text, c.text) << c.url;
  }
  // No case reached the server, because each was refused at fetch before any send.
  EXPECT_EQ(recorder.count(), 0u);
}

TEST_F(FetchTest, BadArgumentsAreRejected) {
  const std::string prefix = "invalid argument `";
  struct Case {
    Json args;
    std::string text;
  };
  // A complete set of valid arguments; each case changes or removes one member, so each answer
  // comes from that member alone.
  Json good = {{"url", "http://127.0.0.1:9/"},
               {"method", "GET"},
               {"headers", Json::array()},
               {"body", nullptr}};
  auto with = [&](const char* key, Json value) {
    Json args = good;
    args[key] = std::move(value);
    return args;
  };
  auto without = [&](const char* key) {
    Json args = good;
    args.erase(key);
    return args;
  };
  const std::string op = "` for command `plugin:http|fetch`: ";
  // Errors name the argument and the full command plugin:http|fetch; a header value with a line
  // break is reported by its header name only.
  const std::vector<Case> cases = {
      {without("url"), prefix + "url" + op + "the key is missing"},
      {with("method", "GE T"), prefix + "method" + op + "expected an HTTP method, found \"GE T\""},
      {without("headers"), prefix + "headers" + op + "the key is missing"},
      {with("headers", {{"a", "b", "c"}}),
       prefix + "headers" + op + "expected a list of [name, value] pairs of strings"},
      {with("headers", Json::object()),
       prefix + "headers" + op + "expected a list of [name, value] pairs of strings"},
      {with("headers", pairs({{"bad name", "v"}})),
       prefix + "headers" + op + "not a header name: \"bad name\""},
      {with("headers", pairs({{"X-A", "v\r\nX-B: injected"}})),
       prefix + "headers" + op + "the value of this header holds a line break: X-A"},
      {with("body", 5), prefix + "body" + op + "expected a string, found the number 5"},
  };
  for (const Case& c : cases) {
    auto answer = call("fetch", c.args);
    EXPECT_FALSE(answer.resolved) << c.args;
    EXPECT_EQ(answer.text, c.text) << c.args;
  }
}

TEST_F(FetchTest, OperationsOutOfOrderAreRejected) {
  LoopbackServer server(
      [](const ReceivedRequest&) { return LoopbackServer::answer(200, "", "x"); });
  std::uint64_t rid = prepare(server.url("/"));
  std::string id = std::to_string(rid);
  // A misordered call is rejected without ending the request: after the second send is refused,
  // the body can still be read.
  EXPECT_EQ(call("fetch_read_body", {{"rid", rid}}).text, "the request has not been sent: " + id);
  ASSERT_TRUE(call("fetch_send", {{"rid", rid}}).resolved);
  EXPECT_EQ(call("fetch_send", {{"rid", rid}}).text, "the request has already been sent: " + id);
  // An id that was never issued gets the same text from send and from cancel.
  EXPECT_EQ(call("fetch_send", {{"rid", 999}}).text, "no request is open with the id 999");
  EXPECT_EQ(call("fetch_cancel", {{"rid", 999}}).text, "no request is open with the id 999");
  EXPECT_EQ(call("fetch_read_body", {{"rid", rid}}).value(), "x");
}

TEST_F(FetchTest, AServerThatCannotBeReachedFailsTheSend) {
  // Binds port 0 so the system picks a free loopback port, reads which one it was, then closes the
  // socket so a connection to that port is refused.
  int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);  // nothing listens on that port now
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  auto answer = call("fetch_send", {{"rid", prepare(url)}});
  EXPECT_FALSE(answer.resolved);
  EXPECT_TRUE(answer.text.starts_with("the request failed: Couldn't connect to server"))
      << answer.text;
}

// Polls the condition until it holds or the time is up.
template <class Condition>
bool wait_until(Condition condition) {
  // Checks every 5 ms for up to 20 seconds, and returns false only if the time ran out first.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST_F(FetchTest, ABodyIsLetGoOfOnceReadCancelledOrLeftUnreadPastTheDeadline) {
  // 1 << 20 = 1048576 bytes, a known size for the held count to reach.
  const std::string body(1 << 20, 'x');
  LoopbackServer server(
      [&](const ReceivedRequest&) { return LoopbackServer::answer(200, "", body); });
  struct Case {
    const char* what;
    const char* then;  // what the page does once the whole body has arrived
    std::chrono::milliseconds deadline;
  };
  // The case left unread gets a one-second deadline, so the body is dropped within the 20-second
  // wait.
  const std::vector<Case> cases = {
      {"read", "fetch_read_body", framework::facilities::kUnreadDeadline},
      {"cancelled", "fetch_cancel", framework::facilities::kUnreadDeadline},
      {"left unread", nullptr, std::chrono::seconds(1)},
  };
  for (const Case& c : cases) {
    // A fresh facility for each case, so each case's deadline and held bytes are its own.
    Http http(c.deadline);
    auto on = [&](std::string_view operation, Json args) {
      return testing::call_facility(http, *app_, operation, std::move(args));
    };
    Json rid = on("fetch", {{"url", server.url("/")},
                            {"method", "GET"},
                            {"headers", Json::array()},
                            {"body", nullptr}})
                   .value()
                   .at("rid");
    ASSERT_TRUE(on("fetch_send", {{"rid", rid}}).resolved) << c.what;
    // Waits until the whole body is held, so the action below comes after the body has arrived.
    ASSERT_TRUE(wait_until([&] {
      return testing::Peer<Http>::body_bytes_held(http) == body.size();
    })) << c.what;
    if (c.then != nullptr) {
      EXPECT_TRUE(on(c.then, {{"rid", rid}}).resolved) << c.what;
    }
    EXPECT_TRUE(wait_until([&] { return testing::Peer<Http>::body_bytes_held(http) == 0; }))
        << c.what;
    // Once the bytes are gone the request is gone too; rid.dump() writes the id as plain digits.
    EXPECT_EQ(on("fetch_read_body", {{"rid", rid}}).text,
              "no request is open with the id " + rid.dump())
        << c.what;
  }
}

// A server that reads the request, never answers, and tells when the client hangs up.
class SilentServer {
 public:
  // Listens on a free loopback port with a thread that accepts one connection and reads to the end
  // of the request head, then signals received. It then reads until the client closes or the
  // socket fails, and signals hung_up.
  SilentServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      // Stored so the destructor can shut the connection down; it is atomic because this thread
      // writes it while the destructor may read it.
      connection_ = connection;
      std::string data;
      char buffer[4096];
      ssize_t got = 0;
      // Stops at the blank line that ends the head, or when recv reports the end of the stream or
      // an error.
      while (data.find("\r\n\r\n") == std::string::npos &&
             (got = ::recv(connection, buffer, sizeof buffer, 0)) > 0) {
        data.append(buffer, got);
      }
      received_.set_value();
      while ((got = ::recv(connection, buffer, sizeof buffer, 0)) > 0) {
      }
      ::close(connection);
      hung_up_.set_value();
    });
  }
  ~SilentServer() {
    // Ends the wait for the client's hang-up even when it never comes.
    if (int connection = connection_; connection >= 0) ::shutdown(connection, SHUT_RDWR);
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    // The shutdowns above have woken any accept or recv the thread was blocked in, so the join
    // returns.
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/slow"; }
  std::future<void> received() { return received_.get_future(); }
  std::future<void> hung_up() { return hung_up_.get_future(); }

 private:
  int listener_;
  // Stays -1 while no connection has been accepted, and the destructor then leaves it alone.
  std::atomic<int> connection_{-1};
  std::uint16_t port_;
  std::promise<void> received_;
  std::promise<void> hung_up_;
  std::thread thread_;
};

TEST_F(FetchTest, CancelRejectsTheWaitingSendAndHangsUp) {
  SilentServer server;
  auto received = server.received();
  auto hung_up = server.hung_up();
  std::uint64_t rid = prepare(server.url());
  // start_call does not wait for the answer, so the send stays pending while the server holds the
  // request.
  auto send = testing::start_call(http_, *app_, "fetch_send", {{"rid", rid}});
  ASSERT_EQ(received.wait_for(std::chrono::seconds(60)), std::future_status::ready);

  auto cancel = call("fetch_cancel", {{"rid", rid}});
  ASSERT_TRUE(cancel.resolved) << cancel.text;
  // The cancel call itself resolves with null.
  EXPECT_EQ(cancel.value(), nullptr);
  auto sent = send->wait();
  // The pending send is rejected instead of being left waiting.
  EXPECT_FALSE(sent.resolved);
  EXPECT_EQ(sent.text, "the request was cancelled");
  // The connection is cut at once, although the server never answers.
  EXPECT_EQ(hung_up.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // Cancelling also ends the request.
  EXPECT_EQ(call("fetch_read_body", {{"rid", rid}}).text,
            "no request is open with the id " + std::to_string(rid));
}

}  // namespace
}  // namespace vantori
