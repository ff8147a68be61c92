/*
 * Tests serve_asset, which finds a path in an AssetRecord's table, Brotli-decompresses the stored
 * bytes and checks their length against the recorded size, then picks a content type from the
 * extension and, for HTML only, builds a policy from the given base and the record's script
 * hashes. The fixture compresses two short strings into a small table of its own. The later tests
 * run the same lookup over the embedded table and compare it with the built web files on disk,
 * including the page icon.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "framework/assets.h"
#include "manifest/embedded.h"

namespace vantori {
namespace {

namespace fs = std::filesystem;
using framework::AssetRecord;
using framework::EmbeddedAsset;
using framework::serve_asset;

std::vector<std::uint8_t> compress(const std::string& text) {
  // Sizes the buffer for the encoder's worst case, then shrinks it to the byte count the encoder
  // writes back through size.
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
  // /broken.css declares one byte more than its data inflates to, so serving it must fail the size
  // check.
  std::vector<EmbeddedAsset> table = {
      {"/assets/app.js", script_stored, script.size()},
      {"/broken.css", script_stored, script.size() + 1},
      {"/index.html", page_stored, page.size()},
  };
  // With no inline hashes for /index.html, its policy lists only 'self' and the shared hash.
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
  // Only HTML gets a policy; a script has none.
  EXPECT_FALSE(js->content_security_policy);
}

TEST_F(AssetServing, GivesHtmlThePolicyWithTheScriptSourceDirective) {
  auto html = serve_asset(record(), "/index.html", "default-src * 'unsafe-inline';");
  ASSERT_TRUE(html);
  EXPECT_EQ(html->body, page);
  EXPECT_EQ(html->content_type, "text/html");
  // The script-src directive follows the given base after one space: first 'self', then the
  // hashes.
  EXPECT_EQ(html->content_security_policy,
            "default-src * 'unsafe-inline'; script-src 'self' 'sha256-abc'");
}

TEST_F(AssetServing, RefusesUnknownPathsAndBrokenData) {
  EXPECT_FALSE(serve_asset(record(), "/missing.png", ""));
  // Lookup is by the exact key, so a path without the leading slash is not found.
  EXPECT_FALSE(serve_asset(record(), "index.html", "")) << "paths begin with /";
  EXPECT_FALSE(serve_asset(record(), "/broken.css", "")) << "size does not match";
}

TEST(ContentTypes, FollowTheExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a.html", "text/html"}, {"/a.js", "text/javascript"}, {"/a.css", "text/css"},
      {"/a.png", "image/png"},  {"/a.gif", "image/gif"},      {"/a.svg", "image/svg+xml"},
      {"/a", "application/octet-stream"}};
  for (const auto& [path, type] : cases) EXPECT_EQ(framework::content_type_for(path), type);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

AssetRecord embedded_record() {
  AssetRecord record;
  record.table = manifest::embedded::assets();
  return record;
}

TEST(EmbeddedAssets, HoldEveryBuiltFileByteForByte) {
  std::set<std::string> built;
  for (const auto& entry : fs::recursive_directory_iterator(WEB_DIST_DIR)) {
    if (!entry.is_regular_file()) continue;
    // Keys are the path below the build directory with forward slashes and a leading slash; the
    // count check after the loop shows the table has no extra entries.
    auto path = "/" + fs::relative(entry.path(), WEB_DIST_DIR).generic_string();
    built.insert(path);
    auto served = serve_asset(embedded_record(), path, "");
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->body, read_file(entry.path())) << path;
  }
  EXPECT_EQ(built.size(), manifest::embedded::assets().size());
}

TEST(EmbeddedAssets, PageShellReferencesOnlyEmbeddedFiles) {
  auto shell = serve_asset(embedded_record(), "/index.html", "");
  ASSERT_TRUE(shell);
  // Captures each root-relative src or href value, which must resolve in the embedded table.
  std::regex reference(R"re((?:src|href)="(/[^"]+)")re");
  int references = 0;
  for (std::sregex_iterator it(shell->body.begin(), shell->body.end(), reference), end; it != end;
       ++it, ++references) {
    EXPECT_NE(embedded_record().find((*it)[1].str()), nullptr) << (*it)[1];
  }
  EXPECT_EQ(references, 3) << "the script, the style sheet and the page icon";
  EXPECT_EQ(shell->body.find("<script>"), std::string::npos) << "no inline script";
}

TEST(EmbeddedAssets, HashEveryScriptForThePolicy) {
  auto hashes = manifest::embedded::script_hashes();
  ASSERT_EQ(hashes.size(), 1u);
  // 53 characters: the quote and sha256- prefix, a 44-character base64 SHA-256 digest and the
  // closing quote.
  EXPECT_EQ(hashes[0].size(), 53u);
  EXPECT_TRUE(hashes[0].starts_with("'sha256-"));
}

TEST(EmbeddedIcon, IsAnOpaque256PixelSquare) {
  auto icon = manifest::embedded::default_icon();
  EXPECT_EQ(icon.width, 256);
  EXPECT_EQ(icon.height, 256);
  // 256 × 256 pixels × 4 bytes; from index 3 every fourth byte is an alpha value.
  ASSERT_EQ(icon.rgba.size(), 262'144u);
  for (std::size_t alpha = 3; alpha < icon.rgba.size(); alpha += 4) {
    ASSERT_EQ(icon.rgba[alpha], 255) << "pixel " << alpha / 4;
  }
}

}  // namespace
}  // namespace vantori
