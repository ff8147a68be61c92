// The one URL parser of the native side, under each rule of schemes its callers ask for.
#include "http_client/web_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantori {
namespace {

using http_client::Schemes;

// The origin of the address read, or "refused: " and the parser's reason.
std::string outcome_of(const std::string& text, Schemes schemes) {
  auto address = http_client::read_web_address(text, schemes);
  return address ? address->origin : "refused: " + address.error();
}

TEST(WebAddress, EachRuleOfSchemesAdmitsItsOwn) {
  struct Case {
    std::string text;
    Schemes schemes;
    std::string outcome;
  };
  // Schemes::web admits http and https only. Schemes::spoken also admits other schemes the parser
  // knows, such as ftp with port 21, and refuses unknown schemes with a different reason. Text
  // without "://" gets a different refusal under each rule.
  const std::vector<Case> cases = {
      {"HTTPS://Host/", Schemes::web, "https://host:443"},
      {"http://Example.COM:8080/a", Schemes::web, "http://example.com:8080"},
      {"http://Example.COM:8080/a", Schemes::spoken, "http://example.com:8080"},
      {"ftp://Host/file", Schemes::web, "refused: Unsupported protocol"},
      {"ftp://Host/file", Schemes::spoken, "ftp://host:21"},
      {"foo://host/", Schemes::web, "refused: Unsupported protocol"},
      {"foo://host/", Schemes::spoken, "refused: Unsupported URL scheme"},
      {"localhost:80", Schemes::web, "refused: Unsupported number of slashes following scheme"},
      {"localhost:80", Schemes::spoken, "refused: Unsupported URL scheme"},
      {"http://", Schemes::web, "refused: No host part in the URL"},
      {"http://", Schemes::spoken, "refused: No host part in the URL"},
      {"not a url", Schemes::spoken, "refused: Bad scheme"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome_of(c.text, c.schemes), c.outcome)
        << c.text << (c.schemes == Schemes::web ? " (web)" : " (spoken)");
  }
}

TEST(WebAddress, AnAddressThatCannotBeRequestedIsNamedInItsRefusal) {
  // parse_web_address lower-cases the scheme in url but keeps the host's case. Its refusal quotes
  // the rejected address in parentheses.
  auto address = http_client::parse_web_address("HTTPS://Host/");
  ASSERT_TRUE(address.ok()) << address.error();
  EXPECT_EQ(address->url, "https://Host/");
  EXPECT_EQ(address->scheme, "https");
  auto refused = http_client::parse_web_address("ftp://Host/file");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Unsupported protocol for url (ftp://Host/file)");
}

}  // namespace
}  // namespace vantori
