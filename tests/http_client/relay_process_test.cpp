// Behaviour that holds for a whole process: the proxy snapshot. Each case runs in a process of
// its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>

#include "http_client/http_relay.h"
#include "loopback_server.h"
#include "test_runtime.h"

namespace vantori {
namespace {

using http_client::RelayOutcome;
using testing::CrossSchemeRedirect;
using testing::LoopbackServer;
using testing::ReceivedRequest;

RelayOutcome relay(std::string url) {
  std::promise<RelayOutcome> outcome;
  http_client::send_http_request(
      testing::runtime_context(), {url, "GET", {}, ""},
      [&](RelayOutcome result) { outcome.set_value(std::move(result)); });
  return outcome.get_future().get();
}

std::string body_or_error(RelayOutcome outcome) {
  return outcome ? outcome->body : outcome.error();
}

// A server that answers with its own name; as a proxy it sees absolute targets.
LoopbackServer named(const std::string& name) {
  return LoopbackServer([name](const ReceivedRequest& request) {
    return LoopbackServer::answer(200, "", name + " " + request.target);
  });
}

class ProcessWide : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY",
                             "https_proxy", "NO_PROXY", "no_proxy", "REQUEST_METHOD"}) {
      unsetenv(name);
    }
    setenv("GSETTINGS_BACKEND", "memory", 1);
  }
};

TEST_F(ProcessWide, TheProxyOfTheFirstClientServesTheWholeRun) {
  EXPECT_EXIT(
      {
        auto first = named("first");
        auto second = named("second");
        setenv("HTTP_PROXY", first.url("").c_str(), 1);
        bool ok =
            body_or_error(relay("http://service.invalid/a")) == "first http://service.invalid/a";
        setenv("HTTP_PROXY", second.url("").c_str(), 1);
        ok = ok &&
             body_or_error(relay("http://service.invalid/b")) == "first http://service.invalid/b";
        // NO_PROXY is read for every client.
        auto direct = named("direct");
        setenv("NO_PROXY", "127.0.0.1", 1);
        ok = ok && body_or_error(relay(direct.url("/c"))) == "direct /c";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ProcessWide, AProxySetAfterTheFirstClientIsNotUsed) {
  EXPECT_EXIT(
      {
        auto direct = named("direct");
        auto proxy = named("proxy");
        bool ok = body_or_error(relay(direct.url("/a"))) == "direct /a";
        setenv("HTTP_PROXY", proxy.url("").c_str(), 1);
        ok = ok && body_or_error(relay(direct.url("/b"))) == "direct /b";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ProcessWide, HttpProxyIsIgnoredWhileRequestMethodIsSet) {
  EXPECT_EXIT(
      {
        auto direct = named("direct");
        auto proxy = named("proxy");
        setenv("REQUEST_METHOD", "GET", 1);
        setenv("HTTP_PROXY", proxy.url("").c_str(), 1);
        std::exit(body_or_error(relay(direct.url("/a"))) == "direct /a" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ProcessWide, EveryRedirectGoesThroughTheProxyOfItsOwnScheme) {
  EXPECT_EXIT(
      {
        CrossSchemeRedirect redirect;
        setenv("HTTPS_PROXY", redirect.https_proxy.url("").c_str(), 1);
        auto error = body_or_error(relay(redirect.site.url("/")));
        std::exit(redirect.tunnelled && error.starts_with("Request failed: ") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vantori
