#include "main/second_instance.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <iterator>
#include <utility>

namespace vantori {
namespace {

constexpr std::string_view kEvent = "single-instance";
constexpr std::string_view kMainWindow = "main";
constexpr std::string_view kSeparator = ", ";

// Escapes of list notation written by name; any other control character as \u{hex}.
constexpr std::pair<char, std::string_view> kNamedEscapes[] = {
    {'\\', "\\\\"}, {'"', "\\\""}, {'\0', "\\0"}, {'\t', "\\t"}, {'\r', "\\r"}, {'\n', "\\n"},
};

void append_code_point_escape(std::string& out, unsigned code_point) {
  char escape[16];
  std::snprintf(escape, sizeof escape, "\\u{%x}", code_point);
  out += escape;
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    auto named = std::find_if(std::begin(kNamedEscapes), std::end(kNamedEscapes),
                              [&](const auto& escape) { return escape.first == text[i]; });
    if (named != std::end(kNamedEscapes)) {
      out += named->second;
    } else if (byte < 0x20 || byte == 0x7F) {
      append_code_point_escape(out, byte);
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080 to U+009F, the second block of control characters
      append_code_point_escape(out, static_cast<unsigned char>(text[++i]));
    } else {
      out += text[i];
    }
  }
  out += '"';
}

}  // namespace

std::string serialize_single_instance_payload(const SingleInstancePayload& payload) {
  // An object's members are written sorted by name, which is the record's order.
  return framework::Json{{"args", payload.args}, {"cwd", payload.cwd}}.dump();
}

std::string second_instance_line(std::string_view package_name,
                                 const std::vector<std::string>& args, std::string_view cwd) {
  std::string line(package_name);
  line += kSeparator;
  line += '[';
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += kSeparator;
    append_quoted(line, args[i]);
  }
  line += ']';
  line += kSeparator;
  line += cwd;
  line += '\n';
  return line;
}

void handle_second_instance(framework::App& app, std::vector<std::string> args, std::string cwd) {
  std::cout << second_instance_line(app.context().package.name, args, cwd) << std::flush;
  SingleInstancePayload payload{std::move(args), std::move(cwd)};
  try {
    // No page listens for it; it is sent all the same.
    app.emit(kEvent, framework::Json::parse(serialize_single_instance_payload(payload)));
  } catch (const std::exception&) {
  }
  if (framework::WebviewWindow* window = app.get_webview_window(kMainWindow)) {
    try {
      window->show();  // shown only: the focus stays where the user has it
    } catch (const framework::WindowError&) {
    }
  }
}

}  // namespace vantori
