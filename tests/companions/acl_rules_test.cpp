/*
 * Tests the access rules: first matching rule wins, and a request no rule matches is allowed.
 * Domain wildcards, host names, IPv4 and IPv6 networks with any prefix length, port ranges, mapped
 * and unspecified addresses are covered. Malformed lines must be reported with their line number
 * and exact message, and a missing rule file differs from an unreadable one. The ip and rules_of
 * helpers turn text into values and record a failure instead of stopping the test.
 */
#include "radazaz/acl_rules.h"

#include <gtest/gtest.h>

#include "support/process.h"

namespace vantori::radazaz {
namespace {

IpAddress ip(std::string_view text) {
  IpAddress address;
  // EXPECT rather than ASSERT, so a bad literal is recorded and a default address is still
  // returned.
  EXPECT_TRUE(parse_ip_address(text, address)) << text;
  return address;
}

AclRules rules_of(std::string_view text) {
  auto parsed = AclRules::parse(text);
  // parse yields either the rules or an AclError holding the line and message.
  if (auto* error = std::get_if<AclError>(&parsed)) {
    ADD_FAILURE() << "line " << error->line << ": " << error->message;
    // An empty rule set, which allows everything, so later checks fail visibly instead of
    // crashing.
    return {};
  }
  return std::get<AclRules>(parsed);
}

TEST(AclRules, FirstMatchingRuleDecidesAndTheRestIsAllowed) {
  auto rules = rules_of(
      "# comments and blank lines are skipped\n"
      "\n"
      "allow  good.example.com        # a trailing comment\n"
      "deny   *.example.com\n"
      "deny   Blocked.Test   443\n"
      "deny   10.0.0.0/8\n"
      "deny   192.168.1.7 8000-8100\n"
      "deny   fd00::/8\n"
      "allow  *   22\n"
      "deny   *   1-1024\n");
  // Each case gives the name a client asked for, the address it resolved to, the port, and the
  // expected verdict.
  struct {
    std::string host;
    std::string address;
    std::uint16_t port;
    bool allowed;
  } cases[] = {
      {"good.example.com", "1.1.1.1", 8080, true},  // allowed before the domain rule
      {"a.example.com", "1.1.1.1", 8080, false},
      {"a.b.EXAMPLE.com.", "1.1.1.1", 8080, false},  // case and a trailing dot
      {"example.com", "1.1.1.1", 8080, true},        // the domain rule is for names below it
      {"blocked.test", "1.1.1.1", 443, false},
      {"blocked.test", "1.1.1.1", 8443, true},  // other port
      {"name", "10.200.3.4", 8080, false},      // network rules see the address
      {"10.200.3.4", "10.200.3.4", 8080, false},
      {"name", "11.0.0.1", 8080, true},
      {"name", "::ffff:10.1.1.1", 8080, false},  // IPv4-mapped reads as IPv4
      {"name", "192.168.1.7", 8000, false},
      {"name", "192.168.1.7", 8100, false},
      {"name", "192.168.1.7", 8101, true},
      {"name", "192.168.1.8", 8050, true},
      {"name", "fd12::1", 8080, false},
      {"name", "fe80::1", 8080, true},
      {"name", "1.1.1.1", 22, true},  // allowed before "deny * 1-1024"
      {"name", "1.1.1.1", 80, false},
      {"name", "1.1.1.1", 1025, true},  // no rule: allowed
  };
  // Host and address are passed separately: domain rules match the name, network rules match the
  // address.
  for (const auto& entry : cases) {
    EXPECT_EQ(rules.allows(entry.host, ip(entry.address), entry.port), entry.allowed)
        << entry.host << " " << entry.address << " " << entry.port;
  }
}

// A connection to an unspecified address reaches this machine, so loopback rules hold for it.
TEST(AclRules, TheUnspecifiedAddressesCountAsLoopback) {
  auto rules = rules_of("deny 127.0.0.0/8\ndeny ::1\n");
  for (const char* address : {"0.0.0.0", "::", "::ffff:0.0.0.0", "127.0.0.2", "::1"}) {
    EXPECT_FALSE(rules.allows(address, ip(address), 80)) << address;
  }
  for (const char* address : {"0.0.0.1", "::2", "10.0.0.1"}) {
    EXPECT_TRUE(rules.allows(address, ip(address), 80)) << address;
  }
}

TEST(AclRules, NetworkPrefixesNeedNotEndOnAByte) {
  auto rules = rules_of("deny 172.16.0.0/12\ndeny 2001:db8::/33\n");
  EXPECT_FALSE(rules.allows("x", ip("172.31.255.255"), 80));
  EXPECT_TRUE(rules.allows("x", ip("172.32.0.0"), 80));
  EXPECT_FALSE(rules.allows("x", ip("2001:db8:7fff::1"), 80));
  EXPECT_TRUE(rules.allows("x", ip("2001:db8:8000::1"), 80));
}

TEST(AclRules, NoRulesAllowEverything) {
  auto rules = rules_of("");
  // No rules at all, yet every request is allowed.
  EXPECT_TRUE(rules.rules().empty());
  EXPECT_TRUE(rules.allows("anything", ip("8.8.8.8"), 53));
}

TEST(AclRules, AMalformedLineIsReportedWithItsNumber) {
  struct {
    std::string text;
    std::size_t line;
    std::string message;
  } cases[] = {
      {"allow *\npermit x\n", 2, "unknown action 'permit' (expected allow or deny)"},
      {"Allow *\n", 1, "unknown action 'Allow' (expected allow or deny)"},
      {"\n\ndeny\n", 3, "expected 'allow|deny TARGET [PORTS]'"},
      {"deny a 1 2\n", 1, "expected 'allow|deny TARGET [PORTS]'"},
      {"deny exa$mple.com\n", 1, "bad target 'exa$mple.com'"},
      {"deny a..b\n", 1, "bad target 'a..b'"},
      {"deny *.\n", 1, "bad target '*.'"},
      {"deny 10.0.0.0/33\n", 1, "bad prefix length in '10.0.0.0/33'"},
      {"deny ::/129\n", 1, "bad prefix length in '::/129'"},
      {"deny 10.0.0/8\n", 1, "bad network address in '10.0.0/8'"},
      {"deny * 0\n", 1, "bad ports '0' (expected PORT or FIRST-LAST, 1 to 65535)"},
      {"deny * 65536\n", 1, "bad ports '65536' (expected PORT or FIRST-LAST, 1 to 65535)"},
      {"deny * 90-80\n", 1, "bad ports '90-80' (expected PORT or FIRST-LAST, 1 to 65535)"},
      {"deny * 80-\n", 1, "bad ports '80-' (expected PORT or FIRST-LAST, 1 to 65535)"},
  };
  // ASSERT ends the test at the first text that parses, since the line and message cannot be read
  // then.
  for (const auto& entry : cases) {
    auto parsed = AclRules::parse(entry.text);
    ASSERT_TRUE(std::holds_alternative<AclError>(parsed)) << entry.text;
    EXPECT_EQ(std::get<AclError>(parsed).line, entry.line) << entry.text;
    EXPECT_EQ(std::get<AclError>(parsed).message, entry.message) << entry.text;
  }
}

TEST(AclRules, AnAbsentFileHoldsNoRulesButAnUnreadableOneIsAnError) {
  companions::testing::TemporaryDirectory directory;
  auto absent = AclRules::load(directory.path() + "/acl.conf");
  ASSERT_TRUE(std::holds_alternative<AclRules>(absent));
  EXPECT_TRUE(std::get<AclRules>(absent).rules().empty());

  auto a_directory = AclRules::load(directory.path());
  ASSERT_TRUE(std::holds_alternative<AclError>(a_directory));
  EXPECT_EQ(std::get<AclError>(a_directory).line, 0u);
  EXPECT_EQ(std::get<AclError>(a_directory).message, "Is a directory");

  // write returns the file's path, which goes straight to load.
  auto present = AclRules::load(directory.write("acl.conf", "deny *\n"));
  ASSERT_TRUE(std::holds_alternative<AclRules>(present));
  EXPECT_EQ(std::get<AclRules>(present).rules().size(), 1u);
}

}  // namespace
}  // namespace vantori::radazaz
