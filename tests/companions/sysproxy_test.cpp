#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/programs.h"

namespace vantori::companions::testing {
namespace {

// The bypass list exactly as the page passes it: one argument, double quotes included.
const std::string kPageBypassList =
    "\"localhost,127.*,10.*,172.16.*,172.17.*,172.18.*,172.19.*,172.20.*,172.21.*,172.22.*,"
    "172.23.*,172.24.*,172.25.*,172.26.*,172.27.*,172.28.*,172.29.*,172.30.*,172.31.*,"
    "192.168.*\"";
// The same list in the form the desktop's resolver reads.
const std::string kStoredBypassList =
    "['localhost', '127.0.0.0/8', '10.0.0.0/8', '172.16.0.0/16', '172.17.0.0/16', "
    "'172.18.0.0/16', '172.19.0.0/16', '172.20.0.0/16', '172.21.0.0/16', '172.22.0.0/16', "
    "'172.23.0.0/16', '172.24.0.0/16', '172.25.0.0/16', '172.26.0.0/16', '172.27.0.0/16', "
    "'172.28.0.0/16', '172.29.0.0/16', '172.30.0.0/16', '172.31.0.0/16', '192.168.0.0/16']\n";

// Each test writes to a key file of its own, never to the desktop's real settings.
class Sysproxy : public ::testing::Test {
 protected:
  Environment environment(std::string backend = "keyfile") const {
    return {{"GSETTINGS_BACKEND", backend}, {"XDG_CONFIG_HOME", config_.path()}};
  }
  Outcome sysproxy(std::vector<std::string> args, std::string backend = "keyfile") const {
    return run_program({kSysproxy, std::move(args), environment(std::move(backend))});
  }
  std::string get(const std::string& schema, const std::string& key) const {
    return run_program({kGsettings, {"get", schema, key}, environment()}).out;
  }
  std::string key_file() const { return config_.path() + "/glib-2.0/settings/keyfile"; }

  TemporaryDirectory config_;
};

TEST_F(Sysproxy, SetsManualModeWithBothServersAndTheBypassListWithoutQuotes) {
  auto outcome = sysproxy({"set", "2", "127.0.0.1:12000", kPageBypassList});

  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(get("org.gnome.system.proxy", "mode"), "'manual'\n");
  for (std::string schema : {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https"}) {
    EXPECT_EQ(get(schema, "host"), "'127.0.0.1'\n") << schema;
    EXPECT_EQ(get(schema, "port"), "12000\n") << schema;
  }
  EXPECT_EQ(get("org.gnome.system.proxy", "ignore-hosts"), kStoredBypassList);
}

TEST_F(Sysproxy, ClearsToModeNone) {
  ASSERT_EQ(sysproxy({"set", "2", "127.0.0.1:1082", kPageBypassList}).exit_code, 0);
  ASSERT_EQ(get("org.gnome.system.proxy", "mode"), "'manual'\n");

  auto outcome = sysproxy({"set", "1", "", ""});

  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(get("org.gnome.system.proxy", "mode"), "'none'\n");
}

TEST_F(Sysproxy, ReadsAnUnquotedListAndDropsEmptyEntries) {
  ASSERT_EQ(sysproxy({"set", "2", "[::1]:8080", "a.test, b.test,,"}).exit_code, 0);
  EXPECT_EQ(get("org.gnome.system.proxy", "ignore-hosts"), "['a.test', 'b.test']\n");
  EXPECT_EQ(get("org.gnome.system.proxy.http", "host"), "'::1'\n");
  ASSERT_EQ(sysproxy({"set", "2", "127.0.0.1:8080", "\"\""}).exit_code, 0);
  EXPECT_EQ(get("org.gnome.system.proxy", "ignore-hosts"), "@as []\n");
}

TEST_F(Sysproxy, WritesWildcardAddressPrefixesAsNetworksAndKeepsEverythingElse) {
  struct Case {
    std::string given;
    std::string stored;
  };
  const Case cases[] = {
      {"10.*", "'10.0.0.0/8'"},
      {"172.16.*", "'172.16.0.0/16'"},
      {"192.168.1.*", "'192.168.1.0/24'"},
      {"*.example.com", "'*.example.com'"},
      {"10.1.2.3.*", "'10.1.2.3.*'"},
      {"256.*", "'256.*'"},
      {"10..*", "'10..*'"},
      {"a.*", "'a.*'"},
      {"*", "'*'"},
      {"192.168.1.7", "'192.168.1.7'"},
  };
  for (const auto& [given, stored] : cases) {
    ASSERT_EQ(sysproxy({"set", "2", "127.0.0.1:8080", given}).exit_code, 0) << given;
    EXPECT_EQ(get("org.gnome.system.proxy", "ignore-hosts"), "[" + stored + "]\n") << given;
  }
}

// The desktop's own resolver (GLib's GNOME proxy resolver) reads what sysproxy wrote: local
// networks go direct, everything else through the local proxy.
TEST_F(Sysproxy, TheDesktopResolverBypassesTheLocalNetworks) {
  ASSERT_EQ(sysproxy({"set", "2", "127.0.0.1:12000", kPageBypassList}).exit_code, 0);
  auto environment = this->environment();
  // the resolver that GNOME sessions use, which reads org.gnome.system.proxy
  environment.emplace_back("GIO_USE_PROXY_RESOLVER", "gnome");
  environment.emplace_back("XDG_CURRENT_DESKTOP", "GNOME");
  auto lookup = run_program(
      {kProxyLookup,
       {"http://127.0.0.5/", "https://192.168.3.4/", "http://10.9.8.7/", "http://localhost/",
        "http://172.20.0.1/", "http://example.com/", "https://8.8.8.8/"},
       environment});

  ASSERT_EQ(lookup.exit_code, 0) << lookup.err;
  EXPECT_EQ(lookup.out,
            "http://127.0.0.5/ direct://\n"
            "https://192.168.3.4/ direct://\n"
            "http://10.9.8.7/ direct://\n"
            "http://localhost/ direct://\n"
            "http://172.20.0.1/ direct://\n"
            "http://example.com/ http://127.0.0.1:12000\n"
            "https://8.8.8.8/ http://127.0.0.1:12000\n");
}

TEST_F(Sysproxy, RefusesABackendThatWouldForgetTheSetting) {
  auto outcome = sysproxy({"set", "2", "127.0.0.1:1082", kPageBypassList}, "memory");

  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err,
            "sysproxy: no GSettings backend that keeps settings is available (dconf or keyfile)\n");
}

TEST_F(Sysproxy, ABadCommandLineChangesNothing) {
  ASSERT_EQ(sysproxy({"set", "2", "127.0.0.1:1082", kPageBypassList}).exit_code, 0);
  auto before = run_program({"/bin/cat", {key_file()}}).out;
  ASSERT_NE(before, "");

  for (const auto& args : std::vector<std::vector<std::string>>{
           {"set", "1", "x", ""}, {"set", "2", "127.0.0.1:0", "\"a\""}, {"set", "1"}}) {
    auto outcome = sysproxy(args);
    EXPECT_EQ(outcome.exit_code, 2) << args.size();
  }

  EXPECT_EQ(get("org.gnome.system.proxy", "mode"), "'manual'\n");
  EXPECT_EQ(run_program({"/bin/cat", {key_file()}}).out, before);
}

}  // namespace
}  // namespace vantori::companions::testing
