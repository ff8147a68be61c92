/*
 * Parses and prints semantic versions and finds a configured window by its label. parse strips the
 * build metadata after the first '+', then the pre-release part after the first '-', and then
 * requires three dot-separated decimal numbers. Each strip is checked as dot-separated identifiers
 * before the rest is parsed.
 */
#include "framework/context.h"

#include <limits>

#include "text/ascii.h"
#include "text/decimal.h"

namespace vantori::framework {
namespace {

bool is_identifier_char(char c) { return text::is_ascii_alnum(c) || c == '-'; }

// Dot-separated, non-empty identifiers of [0-9A-Za-z-].
bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    auto dot = text.find('.', start);
    // With no further dot, a length of npos takes the rest of the text.
    auto part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // Rejects a leading, trailing or doubled dot, as in "rc..1".
    if (part.empty()) return false;
    for (char c : part) {
      if (!is_identifier_char(c)) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Semantic versions write their numbers without leading zeros.
std::optional<std::uint64_t> numeric_part(std::string_view text) {
  return text::read_decimal<std::uint64_t>(text, std::numeric_limits<std::uint64_t>::max(),
                                           text::LeadingZeros::refused);
}

}  // namespace

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  SemanticVersion version;
  // Taking '+' first keeps a '-' inside the build metadata there: "1.2.3-rc.1+b-5" yields build
  // "b-5", pre-release "rc.1" and numbers "1.2.3".
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(version.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(version.pre_release)) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto first_dot = text.find('.');
  // Fewer than two dots fail; anything after the second dot, further dots included, is handed to
  // numeric_part as the patch.
  auto second_dot = first_dot == std::string_view::npos ? first_dot : text.find('.', first_dot + 1);
  if (second_dot == std::string_view::npos) return std::nullopt;
  auto major = numeric_part(text.substr(0, first_dot));
  auto minor = numeric_part(text.substr(first_dot + 1, second_dot - first_dot - 1));
  auto patch = numeric_part(text.substr(second_dot + 1));
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::string SemanticVersion::to_string() const {
  std::string text =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // An empty part is left out together with its separator; parse never yields one from a bare
  // trailing '-' or '+', since valid_identifiers refuses empty text.
  if (!pre_release.empty()) text += "-" + pre_release;
  if (!build.empty()) text += "+" + build;
  return text;
}

const WindowConfig* AppContext::window(std::string_view label) const {
  // Returns the first window with a matching label, as a pointer into config.windows.
  for (const auto& config : config.windows) {
    if (config.label == label) return &config;
  }
  return nullptr;
}

}  // namespace vantori::framework
