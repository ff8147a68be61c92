/*
 * Checks the application context that build_app_context assembles from the manifest: identity, the
 * single main window, package data and bundled assets. It also checks that the conversion helpers
 * turn a malformed URL, version or window pattern into a thrown FatalFault.
 */
#include <gtest/gtest.h>

#include "framework/fatal_fault.h"
#include "manifest/app_context.h"

namespace vantori {
namespace {

using framework::FatalFault;

TEST(AppContext, CarriesTheIdentityWindowAndPolicy) {
  auto context = manifest::build_app_context();
  const auto& config = context->config;
  EXPECT_EQ(config.product_name, "Vantori加速器");
  EXPECT_EQ(config.main_binary_name, "Vantori加速器");
  EXPECT_EQ(config.version, "1.0.6");
  EXPECT_EQ(config.identifier, "com.zq.vantor");
  EXPECT_EQ(config.content_security_policy,
            "default-src * data: blob: 'unsafe-inline' 'unsafe-eval' 'unsafe-hashes';");
  EXPECT_EQ(config.build.external_bin, (std::vector<std::string>{"radazaz", "sysproxy"}));

  ASSERT_EQ(config.windows.size(), 1u);
  const auto& window = config.windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_TRUE(window.create);
  EXPECT_EQ(window.page, "index.html");
  EXPECT_EQ(window.title, "Vantori加速器");
  EXPECT_EQ(window.width, 440);
  EXPECT_EQ(window.height, 680);
  EXPECT_FALSE(window.resizable);
  EXPECT_TRUE(window.visible && window.maximizable && window.minimizable && window.closable);

  EXPECT_EQ(context->package.name, "Vantori加速器");
  // The package version must be exactly 1.0.6, with both trailing text parts empty.
  EXPECT_EQ(context->package.version, (framework::SemanticVersion{1, 0, 6, "", ""}));
  EXPECT_EQ(context->package.crate_name, "vantor");
  // The bundled assets must include the window's page under a leading slash, "/index.html".
  EXPECT_NE(context->assets.find("/index.html"), nullptr);
}

// Each helper returns the converted value on good input and throws FatalFault on bad input, with
// nothing partial returned.
TEST(Conversions, RaiseAFatalFaultOnBadInput) {
  EXPECT_EQ(manifest::require_url("http://localhost:5173"), "http://localhost:5173");
  EXPECT_THROW(manifest::require_url("http://exa mple.com:port"), FatalFault);
  // A version's pre-release part runs from '-' to '+', so "1.0.6-beta.1+7" gives "beta.1".
  EXPECT_EQ(manifest::require_version("1.0.6-beta.1+7").pre_release, "beta.1");
  // Rejected, in turn: only two parts, a leading zero, an empty part after '-', an empty part
  // after '+', a non-numeric patch, and an empty minor.
  for (const char* bad : {"1.0", "01.0.6", "1.0.6-", "1.0.6+", "1.0.x", "1..6"}) {
    EXPECT_THROW(manifest::require_version(bad), FatalFault) << bad;
  }
  EXPECT_TRUE(manifest::require_window_pattern("m[a-z]in").matches("main"));
  // A pattern must match the whole label: "main" does not match "mains".
  EXPECT_FALSE(manifest::require_window_pattern("main").matches("mains"));
  // An unclosed bracket makes the pattern itself invalid.
  EXPECT_THROW(manifest::require_window_pattern("ma[in"), FatalFault);
}

}  // namespace
}  // namespace vantori
