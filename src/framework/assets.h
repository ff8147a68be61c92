#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantori::framework {

// One file of the page, stored brotli-compressed in the executable.
struct EmbeddedAsset {
  std::string_view path;  // begins with "/"
  std::span<const std::uint8_t> compressed;
  std::size_t size;  // bytes once decompressed
};

struct AssetRecord {
  std::span<const EmbeddedAsset> table;    // sorted by path
  std::vector<std::string> script_hashes;  // "'sha256-...'" of every page script
  std::map<std::string, std::vector<std::string>> inline_script_hashes;  // per HTML path

  const EmbeddedAsset* find(std::string_view path) const;
};

struct AssetResponse {
  std::string content_type;
  std::string body;
  std::optional<std::string> content_security_policy;  // sent with HTML pages only
};

// Looks the path up, decompresses it and gives it the content type of its extension; an HTML
// page also gets `policy` extended by a script-source directive with "'self'" and the hashes.
// nullopt when no asset bears the path or its stored bytes do not decompress to its size.
std::optional<AssetResponse> serve_asset(const AssetRecord& record, std::string_view path,
                                         std::string_view policy);

std::string content_type_for(std::string_view path);

}  // namespace vantori::framework
