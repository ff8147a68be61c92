// Behaviour that holds for a whole process: the proxy snapshot. Each case runs in a process of
// its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <iostream>

#include "http_client/http_relay.h"
#include "loopback_server.h"
#include "test_runtime.h"

namespace vantori {
namespace {

using http_client::RelayOutcome;
using testing::CrossSchemeRedirect;
using testing::LoopbackServer;
using testing::ReceivedRequest;

// Starts one GET through send_http_request and blocks on the future until the callback has set the
// outcome.
RelayOutcome relay(std::string url) {
  std::promise<RelayOutcome> outcome;
  http_client::send_http_request(
      testing::runtime_context(), {url, "GET", {}, ""},
      [&](RelayOutcome result) { outcome.set_value(std::move(result)); });
  return outcome.get_future().get();
}

// Folds an outcome into one string for comparison: the body on success, otherwise the error text.
std::string body_or_error(RelayOutcome outcome) {
  return outcome ? outcome->body : outcome.error();
}

// Whether the request to `url` is answered with `expected`. When not, standard error says which
// request it was and what came instead, which the failing case shows.
bool answered(const std::string& request, const std::string& url, const std::string& expected) {
  std::string got = body_or_error(relay(url));
  if (got == expected) return true;
  std::cerr << request << ": expected \"" << expected << "\", got \"" << got << "\"\n";
  return false;
}

// A server that answers with its own name; as a proxy it sees absolute targets.
LoopbackServer named(const std::string& name) {
  return LoopbackServer([name](const ReceivedRequest& request) {
    return LoopbackServer::answer(200, "", name + " " + request.target);
  });
}

class ProcessWide : public ::testing::Test {
 protected:
  // Each case runs its body in a child through EXPECT_EXIT. The threadsafe style re-runs the test
  // binary for that child, so this SetUp also runs there before any client exists.
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Clears every proxy variable, plus REQUEST_METHOD, whose presence makes HTTP_PROXY ignored.
    // Nothing from the runner's environment leaks into a case.
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY",
                             "https_proxy", "NO_PROXY", "no_proxy", "REQUEST_METHOD"}) {
      unsetenv(name);
    }
    // Points GLib's settings at their in-memory backend, so no settings stored on the machine
    // reach the run.
    setenv("GSETTINGS_BACKEND", "memory", 1);
  }
};

TEST_F(ProcessWide, TheProxyOfTheFirstClientServesTheWholeRun) {
  EXPECT_EXIT(
      {
        auto first = named("first");
        auto second = named("second");
        setenv("HTTP_PROXY", first.url("").c_str(), 1);
        bool ok = answered("the first request", "http://service.invalid/a",
                           "first http://service.invalid/a");
        setenv("HTTP_PROXY", second.url("").c_str(), 1);
        ok &= answered("the request after the proxy changed", "http://service.invalid/b",
                       "first http://service.invalid/b");
        // NO_PROXY is read for every client.
        auto direct = named("direct");
        setenv("NO_PROXY", "127.0.0.1", 1);
        ok &= answered("the request that NO_PROXY exempts", direct.url("/c"), "direct /c");
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The snapshot was taken while no proxy was set, so it stays empty. Setting HTTP_PROXY afterwards
// still leaves the second request direct.
TEST_F(ProcessWide, AProxySetAfterTheFirstClientIsNotUsed) {
  EXPECT_EXIT(
      {
        auto direct = named("direct");
        auto proxy = named("proxy");
        bool ok = answered("the first request", direct.url("/a"), "direct /a");
        setenv("HTTP_PROXY", proxy.url("").c_str(), 1);
        ok &= answered("the request after the proxy was set", direct.url("/b"), "direct /b");
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// With REQUEST_METHOD set, HTTP_PROXY is not taken, so the request goes straight to the server
// that names itself "direct".
TEST_F(ProcessWide, HttpProxyIsIgnoredWhileRequestMethodIsSet) {
  EXPECT_EXIT(
      {
        auto direct = named("direct");
        auto proxy = named("proxy");
        setenv("REQUEST_METHOD", "GET", 1);
        setenv("HTTP_PROXY", proxy.url("").c_str(), 1);
        std::exit(answered("the request while REQUEST_METHOD is set", direct.url("/a"), "direct /a")
                      ? 0
                      : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The site is plain http and has no http proxy, but its redirect to https must be tunnelled
// through HTTPS_PROXY. The proxy's 502 makes the redirected request fail, so the case passes only
// with both the tunnel note and a "Request failed: " error.
TEST_F(ProcessWide, EveryRedirectGoesThroughTheProxyOfItsOwnScheme) {
  EXPECT_EXIT(
      {
        CrossSchemeRedirect redirect;
        setenv("HTTPS_PROXY", redirect.https_proxy.url("").c_str(), 1);
        auto error = body_or_error(relay(redirect.site.url("/")));
        bool tunnelled = redirect.tunnelled;
        bool failed = error.starts_with("Request failed: ");
        if (!tunnelled) std::cerr << "the redirect's hop went around the https proxy\n";
        if (!failed) {
          std::cerr << "the redirected request: expected a failure, got \"" << error << "\"\n";
        }
        std::exit(tunnelled && failed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vantori
