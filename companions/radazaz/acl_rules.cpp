/*
 * Parses the proxy's rule file into AclRules and judges destinations against it. load reads the
 * whole file and hands the text to parse, which strips comments, splits each line into fields and
 * fills one AclRule through parse_target and parse_ports, stopping at the first bad line. allows
 * normalises the host and address, then walks the rules in order through matches, which checks the
 * port range before the target. parse_ip_address serves both rule parsing and callers converting
 * addresses, so both sides store IPv4-mapped addresses in IPv4 form.
 */
#include "radazaz/acl_rules.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "text/ascii.h"
#include "text/decimal.h"

namespace vantori::radazaz {
namespace {

constexpr std::string_view kAllow = "allow";
constexpr std::string_view kDeny = "deny";
constexpr std::string_view kAnyTarget = "*";
constexpr std::string_view kDomainPrefix = "*.";
// The first twelve bytes of an IPv4-mapped IPv6 address, ::ffff:a.b.c.d.
constexpr unsigned char kV4MappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

using text::ascii_lower;

// Runs of spaces, tabs and carriage returns separate fields, so a line of only whitespace gives no
// fields.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// Allows 1 to 253 letters, digits, '-', '.' and '_', with no empty label from a leading, trailing
// or doubled dot.
bool is_host_name(std::string_view name) {
  if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.' ||
      name.find("..") != std::string_view::npos) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return text::is_ascii_alnum(c) || c == '-' || c == '.' || c == '_';
  });
}

// Reads TARGET into `rule`; the error text when it is no target.
std::optional<std::string> parse_target(std::string_view text, AclRule& rule) {
  if (text == kAnyTarget) {
    rule.target = AclRule::Target::any;
    return std::nullopt;
  }
  // The address before the slash sets the family, which caps the length at 32 or 128; host bits
  // left in the address are ignored by in_network.
  if (auto slash = text.find('/'); slash != std::string_view::npos) {
    if (!parse_ip_address(text.substr(0, slash), rule.network)) {
      return "bad network address in '" + std::string(text) + "'";
    }
    unsigned max_length = rule.network.v6 ? 128 : 32;
    auto length = text::read_decimal<unsigned>(text.substr(slash + 1), max_length);
    if (!length) return "bad prefix length in '" + std::string(text) + "'";
    rule.target = AclRule::Target::network;
    rule.prefix_length = *length;
    return std::nullopt;
  }
  if (parse_ip_address(text, rule.network)) {
    rule.target = AclRule::Target::network;
    rule.prefix_length = rule.network.v6 ? 128 : 32;
    return std::nullopt;
  }
  // "*.example.com" stores ".example.com", keeping the dot, so "badexample.com" cannot match it; a
  // bare "*." fails here and again below.
  if (text.starts_with(kDomainPrefix) && is_host_name(text.substr(kDomainPrefix.size()))) {
    rule.target = AclRule::Target::domain;
    rule.name = ascii_lower(text.substr(1));
    return std::nullopt;
  }
  if (is_host_name(text)) {
    rule.target = AclRule::Target::host;
    rule.name = ascii_lower(text);
    return std::nullopt;
  }
  return "bad target '" + std::string(text) + "'";
}

// Without a dash both ends are one port; "8100-8000" and "0" are refused. A rule with no PORTS
// keeps AclRule's default 0 to 65535.
std::optional<std::string> parse_ports(std::string_view text, AclRule& rule) {
  auto dash = text.find('-');
  // Ports that connections go to, so never 0.
  auto first = text::read_port(text.substr(0, dash), text::PortZero::refused);
  auto last = dash == std::string_view::npos
                  ? first
                  : text::read_port(text.substr(dash + 1), text::PortZero::refused);
  if (!first || !last || *last < *first) {
    return "bad ports '" + std::string(text) + "' (expected PORT or FIRST-LAST, 1 to 65535)";
  }
  rule.first_port = *first;
  rule.last_port = *last;
  return std::nullopt;
}

bool in_network(const IpAddress& address, const AclRule& rule) {
  if (address.v6 != rule.network.v6) return false;
  unsigned whole_bytes = rule.prefix_length / 8;
  if (!std::equal(address.bytes.begin(), address.bytes.begin() + whole_bytes,
                  rule.network.bytes.begin())) {
    return false;
  }
  unsigned rest = rule.prefix_length % 8;
  if (rest == 0) return true;
  auto mask = static_cast<unsigned char>(0xff << (8 - rest));
  return (address.bytes[whole_bytes] & mask) == (rule.network.bytes[whole_bytes] & mask);
}

// The address a connection to `address` really reaches: the unspecified address of either
// family reaches this machine, as its loopback address does.
IpAddress reached_address(const IpAddress& address) {
  if (std::any_of(address.bytes.begin(), address.bytes.end(), [](unsigned char b) { return b; })) {
    return address;
  }
  IpAddress loopback = address;
  if (address.v6) {
    loopback.bytes[15] = 1;  // ::1
  } else {
    loopback.bytes = {127, 0, 0, 1};
  }
  return loopback;
}

// `host` arrives lower-cased with no trailing dot. Name targets are tested even when the request
// named an address.
bool matches(const AclRule& rule, std::string_view host, const IpAddress& address,
             std::uint16_t port) {
  if (port < rule.first_port || port > rule.last_port) return false;
  switch (rule.target) {
    case AclRule::Target::any:
      return true;
    case AclRule::Target::host:
      return host == rule.name;
    case AclRule::Target::domain:
      return host.size() > rule.name.size() && host.ends_with(rule.name);
    case AclRule::Target::network:
      return in_network(address, rule);
  }
  return false;
}

}  // namespace

bool parse_ip_address(std::string_view text, IpAddress& address) {
  std::string copy(text);
  address = IpAddress{};
  if (::inet_pton(AF_INET, copy.c_str(), address.bytes.data()) == 1) return true;
  if (::inet_pton(AF_INET6, copy.c_str(), address.bytes.data()) != 1) return false;
  if (std::equal(std::begin(kV4MappedPrefix), std::end(kV4MappedPrefix), address.bytes.begin())) {
    std::copy_n(address.bytes.begin() + 12, 4, address.bytes.begin());
    std::fill(address.bytes.begin() + 4, address.bytes.end(), 0);
    return true;
  }
  address.v6 = true;
  return true;
}

// Lines count from 1, blank and comment lines included, so an error names the line as an editor
// shows it. The first bad line ends parsing. Actions are case-sensitive: "Allow" is unknown.
std::variant<AclRules, AclError> AclRules::parse(std::string_view text) {
  AclRules result;
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    // The last line needs no newline, and a final newline ends the loop without an extra empty
    // line.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    line = line.substr(0, line.find('#'));
    auto fields = split_fields(line);
    if (fields.empty()) continue;
    if (fields.size() > 3 || fields.size() < 2) {
      return AclError{line_number, "expected 'allow|deny TARGET [PORTS]'"};
    }
    AclRule rule;
    if (fields[0] == kAllow) {
      rule.allow = true;
    } else if (fields[0] == kDeny) {
      rule.allow = false;
    } else {
      return AclError{line_number,
                      "unknown action '" + std::string(fields[0]) + "' (expected allow or deny)"};
    }
    if (auto error = parse_target(fields[1], rule)) return AclError{line_number, *error};
    if (fields.size() == 3) {
      if (auto error = parse_ports(fields[2], rule)) return AclError{line_number, *error};
    }
    result.rules_.push_back(std::move(rule));
  }
  return result;
}

std::variant<AclRules, AclError> AclRules::load(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return AclRules{};
    return AclError{0, std::strerror(errno)};
  }
  std::string text;
  char buffer[4096];
  while (true) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      int error = errno;
      ::close(fd);
      return AclError{0, std::strerror(error)};
    }
    if (count == 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return parse(text);
}

// "Example.COM." thus matches the rule "example.com". The first matching rule decides; with no
// match, or no rules, the destination is allowed.
bool AclRules::allows(std::string_view host, const IpAddress& address, std::uint16_t port) const {
  std::string name = ascii_lower(host);
  if (name.ends_with('.')) name.pop_back();
  IpAddress reached = reached_address(address);
  for (const auto& rule : rules_) {
    if (matches(rule, name, reached, port)) return rule.allow;
  }
  return true;
}

}  // namespace vantori::radazaz
