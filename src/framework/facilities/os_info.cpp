/*
 * Answers the OS facility's operations from an OsInfo that the constructor reads once, and parses
 * the os-release and locale texts that feed it. Each operation is a table entry from its name to a
 * function over the stored info: the text fields share one template instantiated per member
 * pointer, and the locale answers null when unknown.
 */
#include "framework/facilities/os_info.h"

#include <array>

#include "framework/facilities/facilities.h"
#include "text/ascii.h"

namespace vantori::framework::facilities {
namespace {

// A shell-style value as os-release writes it: bare, in single quotes, or in double quotes with
// backslash escapes.
std::string unquote(std::string_view value) {
  // Single quotes are taken literally, with no escapes inside.
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    return std::string(value.substr(1, value.size() - 2));
  }
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      // A backslash makes the next character literal, so the value "a\"b" becomes a"b; a backslash
      // at the very end is kept.
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      out += value[i];
    }
    return out;
  }
  return std::string(value);
}

template <std::string OsInfo::*field>
void answer_text(const OsInfo& info, CommandCall& call, App&) {
  call.reply.resolve(info.*field);
}

void answer_locale(const OsInfo& info, CommandCall& call, App&) {
  call.reply.resolve(info.locale ? Json(*info.locale) : Json(nullptr));
}

constexpr std::array<Operation<void (*)(const OsInfo&, CommandCall&, App&)>, 7> kOperations{{
    {"platform", &answer_text<&OsInfo::platform>},
    {"os_type", &answer_text<&OsInfo::os_type>},
    {"family", &answer_text<&OsInfo::family>},
    {"exe_extension", &answer_text<&OsInfo::exe_extension>},
    {"arch", &answer_text<&OsInfo::arch>},
    {"version", &answer_text<&OsInfo::version>},
    {"locale", &answer_locale},
}};

}  // namespace

std::optional<std::string> os_release_version(std::string_view os_release) {
  std::optional<std::string> version;
  // Every line is scanned, so a later VERSION_ID line replaces an earlier one.
  while (!os_release.empty()) {
    std::size_t end = os_release.find('\n');
    std::string_view line = text::trim(os_release.substr(0, end), text::kBlanksAndLineEnds);
    os_release.remove_prefix(end == std::string_view::npos ? os_release.size() : end + 1);
    constexpr std::string_view kKey = "VERSION_ID=";
    if (line.starts_with(kKey)) {
      version = unquote(text::trim(line.substr(kKey.size()), text::kBlanksAndLineEnds));
    }
  }
  // VERSION_ID="" unquotes to an empty string and counts as absent.
  if (version && version->empty()) return std::nullopt;
  return version;
}

std::optional<std::string> locale_tag(std::string_view posix_locale) {
  // Everything from the first '.' or '@' is dropped: "C.UTF-8" becomes "C" and is refused, while
  // "sr_RS@latin" becomes "sr-RS".
  std::string_view name = posix_locale.substr(0, posix_locale.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  std::string tag(name);
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

Os::Os() : info_(current_os_info()) {}

std::string_view Os::name() const { return kOs; }

void Os::handle(std::string_view operation, CommandCall& call, App& app) {
  serve_operation(kOperations, operation, call, app, info_);
}

}  // namespace vantori::framework::facilities
