// The page's files as the build embedded them: each built file byte for byte, each role once,
// the pictures at their sizes, and the script hashes for the policy.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <regex>
#include <set>
#include <tuple>

#include "framework/assets.h"
#include "manifest/embedded.h"
#include "support/read_file.h"

namespace vantori {
namespace {

namespace fs = std::filesystem;
using framework::AssetRecord;
using framework::serve_asset;
using testing::read_file;

// Each call builds a fresh record over the embedded table.
AssetRecord embedded_record() {
  AssetRecord record;
  record.table = manifest::embedded::assets();
  return record;
}

TEST(EmbeddedAssets, HoldEveryBuiltFileByteForByte) {
  std::set<std::string> built;
  // Each built file is mapped to a root-relative path with forward slashes; for example, a file at
  // assets/a.js under WEB_DIST_DIR becomes /assets/a.js.
  for (const auto& entry : fs::recursive_directory_iterator(WEB_DIST_DIR)) {
    if (!entry.is_regular_file()) continue;
    auto path = "/" + fs::relative(entry.path(), WEB_DIST_DIR).generic_string();
    built.insert(path);
    auto served = serve_asset(embedded_record(), path, "");
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->body, read_file(entry.path())) << path;
  }
  // Every built file was served, and the counts match, so the table holds no entry beyond the
  // built files.
  EXPECT_EQ(built.size(), manifest::embedded::assets().size());
}

// The served text of the one asset whose path matches, or a failure naming the pattern.
std::string served_text(const std::string& pattern) {
  // The last matching asset's body is returned. The count check makes sure there was exactly one
  // match, and no match returns an empty text.
  std::regex wanted(pattern);
  std::string found;
  int matches = 0;
  for (const auto& asset : manifest::embedded::assets()) {
    std::string path(asset.path);
    if (!std::regex_match(path, wanted)) continue;
    ++matches;
    auto served = serve_asset(embedded_record(), path, "");
    if (served) found = served->body;
  }
  EXPECT_EQ(matches, 1) << pattern;
  return found;
}

std::string script() { return served_text(R"(/assets/index-[\w-]+\.js)"); }
std::string style_sheet() { return served_text(R"(/assets/index-[\w-]+\.css)"); }

// Every root-relative path to a picture that the text names.
std::set<std::string> image_paths_in(const std::string& text) {
  // Group 1 captures a path that starts with "/", is made of word characters and @ . - /, and ends
  // in an image extension at a word boundary. jpe?g covers both jpg and jpeg.
  std::regex image(R"((/[\w@.\-/]+\.(?:png|gif|svg|jpe?g|webp|ico))\b)");
  std::set<std::string> paths;
  for (std::sregex_iterator it(text.begin(), text.end(), image), end; it != end; ++it) {
    paths.insert((*it)[1].str());
  }
  return paths;
}

TEST(EmbeddedAssets, HoldTheFourteenFilesOfThePage) {
  // Each role once, under the content-hashed name the build gave it.
  const std::vector<std::string> roles = {
      R"(/index\.html)",
      R"(/page-icon\.svg)",
      R"(/spare-logo\.svg)",
      R"(/assets/index-[\w-]{8}\.js)",
      R"(/assets/index-[\w-]{8}\.css)",
      R"(/assets/proLiBg@2x-[\w-]{8}\.png)",
      R"(/assets/proLiCurBg@2x-[\w-]{8}\.png)",
      R"(/assets/closed-[\w-]{8}\.png)",
      R"(/assets/open-[\w-]{8}\.png)",
      R"(/assets/vipAvatar@2x-[\w-]{8}\.png)",
      R"(/assets/avatar@2x-[\w-]{8}\.png)",
      R"(/assets/update@2x-[\w-]{8}\.png)",
      R"(/assets/logo@2x-[\w-]{8}\.png)",
      R"(/assets/loading-[\w-]{8}\.gif)",
  };
  auto table = manifest::embedded::assets();
  // There are as many entries as roles, and each role matches exactly once. Since the patterns do
  // not overlap, every entry belongs to one role. [\w-]{8} is the eight-character content hash.
  ASSERT_EQ(table.size(), roles.size());
  for (const auto& role : roles) {
    std::regex pattern(role);
    int count = 0;
    for (const auto& asset : table) count += std::regex_match(std::string(asset.path), pattern);
    EXPECT_EQ(count, 1) << role;
  }
}

TEST(EmbeddedAssets, PageShellReferencesExactlyTheScriptTheStyleSheetAndTheIcon) {
  auto shell = serve_asset(embedded_record(), "/index.html", "");
  ASSERT_TRUE(shell);
  const std::string& html = shell->body;
  // Every root-relative src or href value in the shell is collected, and each must be found in the
  // table.
  std::regex reference(R"re((?:src|href)="(/[^"]+)")re");
  std::set<std::string> references;
  for (std::sregex_iterator it(html.begin(), html.end(), reference), end; it != end; ++it) {
    references.insert((*it)[1].str());
    EXPECT_NE(embedded_record().find((*it)[1].str()), nullptr) << (*it)[1];
  }
  // Exactly three distinct references must remain: the script, the style sheet and the icon.
  ASSERT_EQ(references.size(), 3u) << "the script, the style sheet and the page icon";
  EXPECT_EQ(references.count("/page-icon.svg"), 1u);
  EXPECT_TRUE(std::regex_search(html, std::regex(R"(<html lang="en">)")));
  EXPECT_TRUE(std::regex_search(html, std::regex(R"(<meta charset="UTF-8")")));
  EXPECT_TRUE(std::regex_search(html, std::regex(R"(<title></title>)")));
  EXPECT_TRUE(std::regex_search(
      html, std::regex(R"(<script type="module" crossorigin src="/assets/index-[\w-]+\.js">)")));
  EXPECT_TRUE(std::regex_search(
      html, std::regex(R"(<link rel="stylesheet" crossorigin href="/assets/index-[\w-]+\.css">)")));
  EXPECT_TRUE(std::regex_search(html, std::regex(R"(<div id="app"></div>)")));
  // The lookahead matches a script tag that has no src attribute, that is, an inline script.
  EXPECT_EQ(std::regex_search(html, std::regex(R"(<script(?![^>]*\ssrc=)[^>]*>)")), false)
      << "no inline script";
  EXPECT_EQ(html.find("<style"), std::string::npos) << "no inline style";
}

TEST(EmbeddedAssets, EveryImageTheScriptOrTheStyleSheetNamesIsInTheTable) {
  auto in_script = image_paths_in(script());
  auto in_sheet = image_paths_in(style_sheet());
  for (const auto& path : in_script) EXPECT_NE(embedded_record().find(path), nullptr) << path;
  for (const auto& path : in_sheet) EXPECT_NE(embedded_record().find(path), nullptr) << path;

  // And the other way round: each picture of the table has its user.
  auto named = [](const std::set<std::string>& paths, const std::string& pattern) {
    std::regex wanted(pattern);
    return std::count_if(paths.begin(), paths.end(),
                         [&](const std::string& path) { return std::regex_match(path, wanted); });
  };
  // Each of these pictures must be named exactly once by the script.
  for (const auto* stem : {"logo@2x", "avatar@2x", "vipAvatar@2x", "update@2x"}) {
    EXPECT_EQ(named(in_script, std::string("/assets/") + stem + R"(-[\w-]+\.png)"), 1) << stem;
  }
  EXPECT_EQ(named(in_script, R"(/assets/loading-[\w-]+\.gif)"), 1);
  // The knobs are drawn by the switch's rules; the product rows' backgrounds are named only
  // by rules of their own.
  for (const auto* stem : {"closed", "open", "proLiBg@2x", "proLiCurBg@2x"}) {
    // These pictures must be named once by the style sheet and never by the script.
    std::string pattern = std::string("/assets/") + stem + R"(-[\w-]+\.png)";
    EXPECT_EQ(named(in_sheet, pattern), 1) << stem;
    EXPECT_EQ(named(in_script, pattern), 0) << stem;
  }
}

TEST(EmbeddedAssets, NothingReferencesTheSpareLogoAndOnlyTheShellTheIcon) {
  auto shell = serve_asset(embedded_record(), "/index.html", "");
  ASSERT_TRUE(shell);
  // The spare logo is in the table, yet none of the three texts names it.
  ASSERT_NE(embedded_record().find("/spare-logo.svg"), nullptr);
  for (const auto& text : {shell->body, script(), style_sheet()}) {
    EXPECT_EQ(text.find("spare-logo"), std::string::npos);
  }
  EXPECT_EQ(script().find("page-icon"), std::string::npos);
  EXPECT_EQ(style_sheet().find("page-icon"), std::string::npos);
}

// Width and height from a PNG's header.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& png) {
  // Reads four bytes at the given offset as a big-endian 32-bit value.
  auto big_endian = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t(png[at])) << 24 |
           std::uint32_t(std::uint8_t(png[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(png[at + 2])) << 8 | std::uint32_t(std::uint8_t(png[at + 3]));
  };
  // A PNG starts with its 8-byte signature. It is followed by the IHDR chunk's length and, at byte
  // 12, its type, then width at 16 and height at 20, so 24 bytes are the minimum. Any other input
  // gives {0, 0}.
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      png.compare(12, 4, "IHDR") != 0) {
    return {0, 0};
  }
  return {big_endian(16), big_endian(20)};
}

struct GifFacts {
  int width = 0;
  int height = 0;
  std::vector<int> delays;  // hundredths of a second, one per frame
  int frames = 0;
  int loops = -1;         // from the looping extension; 0 repeats without end, -1 when absent
  bool complete = false;  // the trailer was reached
};

GifFacts gif_facts(const std::string& gif) {
  GifFacts facts;
  // byte answers -1 past the end, so reading beyond a short file does not leave the string. little
  // joins two bytes, low byte first.
  auto byte = [&](std::size_t at) { return at < gif.size() ? int(std::uint8_t(gif[at])) : -1; };
  auto little = [&](std::size_t at) { return byte(at) | byte(at + 1) << 8; };
  // Only a GIF89a header is read; anything else returns the defaults, with complete still false.
  if (gif.compare(0, 6, "GIF89a") != 0) return facts;
  facts.width = little(6);
  facts.height = little(8);
  std::size_t at = 13;
  // The screen descriptor ends at byte 13. If bit 7 of byte 10 is set, a global colour table of 3
  // × (2 << n) bytes follows; for example, n = 7 gives 256 entries and 768 bytes.
  if (byte(10) & 0x80) at += 3 * (2 << (byte(10) & 7));
  auto skip_sub_blocks = [&] {
    while (byte(at) > 0) at += byte(at) + 1;
    ++at;
  };
  while (at < gif.size()) {
    int introducer = byte(at);
    // 0x3b is the trailer. Reaching it marks the file as complete.
    if (introducer == 0x3b) {
      facts.complete = true;
      break;
    }
    if (introducer == 0x21) {
      int label = byte(at + 1);
      at += 2;
      // At a graphic control extension with block size 4, the delay is the little-endian pair
      // after the packed byte.
      if (label == 0xf9 && byte(at) == 4) facts.delays.push_back(little(at + 2));
      // The application extension "NETSCAPE2.0" carries a 3-byte sub-block with id 1, followed by
      // the loop count, where 0 means endless.
      if (label == 0xff && byte(at) == 11 && gif.compare(at + 1, 11, "NETSCAPE2.0") == 0 &&
          byte(at + 12) == 3 && byte(at + 13) == 1) {
        facts.loops = little(at + 14);
      }
      skip_sub_blocks();
    } else if (introducer == 0x2c) {
      ++facts.frames;
      int packed = byte(at + 9);
      at += 10;
      if (packed & 0x80) at += 3 * (2 << (packed & 7));
      ++at;  // LZW minimum code size
      skip_sub_blocks();
    } else {
      break;
    }
  }
  return facts;
}

TEST(EmbeddedAssets, PicturesHaveTheirPixelSizes) {
  const std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>> pictures = {
      {"logo@2x", 600, 600},   {"proLiBg@2x", 674, 140}, {"proLiCurBg@2x", 674, 136},
      {"closed", 241, 241},    {"open", 241, 241},       {"vipAvatar@2x", 190, 190},
      {"avatar@2x", 190, 190}, {"update@2x", 254, 240},
  };
  for (const auto& [stem, width, height] : pictures) {
    auto png = served_text("/assets/" + stem + R"(-[\w-]+\.png)");
    // A file that is not a PNG reads as 0 by 0, so it fails here too.
    EXPECT_EQ(png_size(png), std::make_pair(width, height)) << stem;
  }
}

TEST(EmbeddedAssets, LoadingAnimationHasTwelveFramesOf80msRepeatingWithoutEnd) {
  auto facts = gif_facts(served_text(R"(/assets/loading-[\w-]+\.gif)"));
  EXPECT_TRUE(facts.complete);
  EXPECT_EQ(facts.width, 142);
  EXPECT_EQ(facts.height, 142);
  EXPECT_EQ(facts.frames, 12);
  // Each of the twelve frames waits 8 hundredths of a second, that is 80 ms. A loop count of 0
  // repeats the animation without end.
  EXPECT_EQ(facts.delays, std::vector<int>(12, 8));
  EXPECT_EQ(facts.loops, 0);
}

TEST(EmbeddedAssets, StayWithinTheSizeBudget) {
  // The budget is what the table of the same 14 files cost before; the figures go to the
  // test's output for the record.
  std::size_t stored = 0;
  std::size_t served = 0;
  for (const auto& asset : manifest::embedded::assets()) {
    // "stored" sums the compressed bytes kept in the table, while "served" sums the sizes of the
    // bytes that are served.
    stored += asset.compressed.size();
    served += asset.size;
  }
  std::cout << "asset table: " << stored << " bytes stored, " << served << " bytes served\n";
  EXPECT_LT(stored, 716'618u);
  EXPECT_LT(served, 982'164u);
}

TEST(EmbeddedAssets, HashEveryScriptForThePolicy) {
  auto hashes = manifest::embedded::script_hashes();
  ASSERT_EQ(hashes.size(), 1u);
  // 53 characters is an opening quote, "sha256-" (7), the 44 base64 characters of a 32-byte digest
  // and a closing quote: 1 + 7 + 44 + 1.
  EXPECT_EQ(hashes[0].size(), 53u);
  EXPECT_TRUE(hashes[0].starts_with("'sha256-"));
}

TEST(EmbeddedIcon, IsAnOpaque256PixelSquare) {
  auto icon = manifest::embedded::default_icon();
  EXPECT_EQ(icon.width, 256);
  EXPECT_EQ(icon.height, 256);
  // 256 × 256 pixels × 4 RGBA bytes gives 262'144 bytes.
  ASSERT_EQ(icon.rgba.size(), 262'144u);
  // Alpha is every fourth byte, starting at index 3, and each alpha byte must be 255.
  for (std::size_t alpha = 3; alpha < icon.rgba.size(); alpha += 4) {
    ASSERT_EQ(icon.rgba[alpha], 255) << "pixel " << alpha / 4;
  }
}

}  // namespace
}  // namespace vantori
