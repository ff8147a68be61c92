/*
 * Serves build-time assets from a table of Brotli-compressed entries. Each test builds a record
 * around that table, and serve_asset looks a path up, decompresses its bytes, checks them against
 * the recorded length and takes the content type from the extension. HTML pages also get the
 * caller's policy extended by a script-src directive listing the record's script hashes.
 */
#include "framework/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantori {
namespace {

using framework::AssetRecord;
using framework::EmbeddedAsset;
using framework::serve_asset;

// Compresses at quality 5 into a buffer sized for the worst case; size goes in as the buffer's
// capacity and comes back as the bytes written, so the resize trims the rest.
std::vector<std::uint8_t> compress(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

class AssetServing : public ::testing::Test {
 protected:
  const std::string page = "<!doctype html><p>hi</p>";
  const std::string script = "console.log(1)";
  std::vector<std::uint8_t> page_stored = compress(page);
  std::vector<std::uint8_t> script_stored = compress(script);
  std::vector<EmbeddedAsset> table = {
      {"/assets/app.js", script_stored, script.size()},
      {"/broken.css", script_stored, script.size() + 1},
      {"/index.html", page_stored, page.size()},
  };
  AssetRecord record() {
    AssetRecord r;
    r.table = table;
    r.script_hashes = {"'sha256-abc'"};
    r.inline_script_hashes["/index.html"] = {};
    return r;
  }
};

TEST_F(AssetServing, ServesDecompressedBytesWithTheirType) {
  auto js = serve_asset(record(), "/assets/app.js", "default-src *;");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->body, script);
  EXPECT_EQ(js->content_type, "text/javascript");
  // Only the HTML page gets a policy; a script is served with none.
  EXPECT_FALSE(js->content_security_policy);
}

TEST_F(AssetServing, GivesHtmlThePolicyWithTheScriptSourceDirective) {
  auto html = serve_asset(record(), "/index.html", "default-src * 'unsafe-inline';");
  ASSERT_TRUE(html);
  EXPECT_EQ(html->body, page);
  EXPECT_EQ(html->content_type, "text/html");
  EXPECT_EQ(html->content_security_policy,
            "default-src * 'unsafe-inline'; script-src 'self' 'sha256-abc'");
}

TEST_F(AssetServing, RefusesUnknownPathsAndBrokenData) {
  EXPECT_FALSE(serve_asset(record(), "/missing.png", ""));
  EXPECT_FALSE(serve_asset(record(), "index.html", "")) << "paths begin with /";
  EXPECT_FALSE(serve_asset(record(), "/broken.css", "")) << "size does not match";
}

TEST(ContentTypes, FollowTheExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a.html", "text/html"},          {"/a.js", "text/javascript"}, {"/a.css", "text/css"},
      {"/a.png", "image/png"},           {"/a.gif", "image/gif"},      {"/a.svg", "image/svg+xml"},
      {"/a", "application/octet-stream"}};
  // A path with no extension falls back to application/octet-stream.
  for (const auto& [path, type] : cases) EXPECT_EQ(framework::content_type_for(path), type);
}
}  // namespace
}  // namespace vantori
