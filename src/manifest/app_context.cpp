/*
 * Builds the application's compiled-in AppContext: product names and version, the single main
 * window, the content security policy, build paths and bundled programs, embedded assets with
 * their script hashes, package metadata, icon and permission authority. The require_ helpers turn
 * compile-time texts into typed values and raise a fatal fault naming the text when a conversion
 * fails, so a bad setting ends start-up instead of yielding a partial context.
 */
#include "manifest/app_context.h"

#include "framework/fatal_fault.h"
#include "http_client/web_address.h"
#include "manifest/build_settings.h"
#include "manifest/embedded.h"
#include "manifest/permissions.h"
#include "manifest/product.h"

namespace vantori::manifest {
namespace {

using framework::AppContext;
using framework::WindowConfig;

using product::kIdentifier;
using product::kName;
using product::kVersion;
constexpr std::string_view kTechnicalName = "vantor";
constexpr std::string_view kContentSecurityPolicy =
    "default-src * data: blob: 'unsafe-inline' 'unsafe-eval' 'unsafe-hashes';";

// It is labelled "main", the window that handle_second_instance shows on a later launch.
WindowConfig main_window() {
  WindowConfig window;
  window.label = "main";
  window.create = true;
  window.page = "index.html";
  window.title = std::string(kName);
  window.width = 440;
  window.height = 680;
  window.resizable = false;
  window.visible = true;
  window.focus = true;
  window.decorations = true;
  window.zoom_hotkeys = false;
  window.scripts_enabled = true;
  return window;
}

framework::AssetRecord asset_record() {
  framework::AssetRecord record;
  record.table = embedded::assets();
  for (auto hash : embedded::script_hashes()) record.script_hashes.emplace_back(hash);
  // The key is set with an empty list, so the page has an entry that holds no inline script
  // hashes.
  record.inline_script_hashes["/index.html"] = {};
  return record;
}

}  // namespace

std::string require_url(std::string_view text) {
  std::string url(text);
  auto address = http_client::read_web_address(url, http_client::Schemes::spoken);
  // The text is only checked: the URL is returned as given, not as parsed.
  if (!address) framework::fatal_fault("\"" + url + "\" is not a URL: " + address.error());
  return url;
}

framework::SemanticVersion require_version(std::string_view text) {
  auto version = framework::SemanticVersion::parse(text);
  if (!version) framework::fatal_fault("\"" + std::string(text) + "\" is not a semantic version");
  return *version;
}

framework::WindowPattern require_window_pattern(std::string_view glob) {
  auto pattern = framework::WindowPattern::compile(glob);
  if (!pattern) framework::fatal_fault("\"" + std::string(glob) + "\" is not a window pattern");
  return *pattern;
}

std::unique_ptr<AppContext> build_app_context() {
  auto context = std::make_unique<AppContext>();
  auto& config = context->config;
  config.product_name = kName;
  config.main_binary_name = kName;
  config.version = kVersion;
  config.identifier = kIdentifier;
  config.windows.push_back(main_window());
  config.content_security_policy = kContentSecurityPolicy;
  config.build.dev_url = require_url(settings::kDevServerUrl);
  config.build.frontend_dist = "../dist";
  config.build.bundle_icon = "icons/tray.ico";
  // sysproxy here is the program DesktopRecovery runs from the program directory.
  config.build.external_bin = {"radazaz", "sysproxy"};

  context->assets = asset_record();
  context->package.name = config.product_name;
  // The version is parsed again here as a semantic version, while config.version keeps the raw
  // text.
  context->package.version = require_version(kVersion);
  context->package.description = kName;
  context->package.authors = settings::kCompanyName;
  context->package.crate_name = kTechnicalName;

  context->default_icon = embedded::default_icon();
  context->authority = build_permission_authority();
  return context;
}

}  // namespace vantori::manifest
