/*
 * Serves the page's files from a path-sorted table of brotli-compressed blobs. find
 * binary-searches the path, decompress inflates into a buffer of the recorded size, and the
 * extension picks the content type. HTML responses also carry a content security policy: the
 * caller's policy plus a script-src of 'self' and the record's hashes.
 */
#include "framework/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace vantori::framework {
namespace {

// Suffixes are tried in order and the first match wins; "/a.json" does not end with ".js", so the
// two never collide.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kContentTypes{{
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".css", "text/css"},
    {".png", "image/png"},
    {".gif", "image/gif"},
    {".svg", "image/svg+xml"},
    {".jpg", "image/jpeg"},
    {".ico", "image/x-icon"},
    {".json", "application/json"},
    {".woff2", "font/woff2"},
    {".txt", "text/plain"},
}};

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
  std::string bytes(asset.size, '\0');
  std::size_t decoded_size = bytes.size();
  auto result = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(),
                                        &decoded_size, reinterpret_cast<uint8_t*>(bytes.data()));
  // decoded_size starts at the buffer length, so output too long to fit fails, and output too
  // short leaves decoded_size below size.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.size) return std::nullopt;
  return bytes;
}

std::string policy_for_page(const AssetRecord& record, std::string_view path,
                            std::string_view policy) {
  std::string script_src = "script-src 'self'";
  for (const auto& hash : record.script_hashes) script_src += " " + hash;
  if (auto inline_hashes = record.inline_script_hashes.find(std::string(path));
      inline_hashes != record.inline_script_hashes.end()) {
    for (const auto& hash : inline_hashes->second) script_src += " " + hash;
  }
  std::string full(policy);
  // "default-src 'self'" becomes "default-src 'self'; script-src 'self' 'sha256-…'"; an empty
  // policy yields only the script-src.
  if (!full.empty() && full.back() != ';') full += ';';
  if (!full.empty()) full += ' ';
  return full + script_src;
}

}  // namespace

const EmbeddedAsset* AssetRecord::find(std::string_view path) const {
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  return it != table.end() && it->path == path ? &*it : nullptr;
}

std::string content_type_for(std::string_view path) {
  for (const auto& [extension, type] : kContentTypes) {
    if (path.ends_with(extension)) return std::string(type);
  }
  return "application/octet-stream";
}

std::optional<AssetResponse> serve_asset(const AssetRecord& record, std::string_view path,
                                         std::string_view policy) {
  const EmbeddedAsset* asset = record.find(path);
  if (asset == nullptr) return std::nullopt;
  auto body = decompress(*asset);
  if (!body) return std::nullopt;
  AssetResponse response{content_type_for(path), std::move(*body), std::nullopt};
  if (response.content_type == "text/html") {
    response.content_security_policy = policy_for_page(record, path, policy);
  }
  return response;
}

}  // namespace vantori::framework
