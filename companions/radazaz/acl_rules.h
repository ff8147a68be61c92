#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The rule file of the local proxy: which destinations it may connect to.
//
// One rule per line; "#" starts a comment that runs to the end of the line; blank lines are
// ignored. A rule is
//
//   allow|deny  TARGET  [PORTS]
//
// TARGET is one of
//   *                every destination
//   example.com      that host name (compared without regard to case)
//   *.example.com    every name below example.com (not example.com itself)
//   10.1.2.3, ::1    that address
//   10.0.0.0/8       the addresses of that network (IPv4 or IPv6, prefix length after "/")
// PORTS, when given, limits the rule to one port ("443") or a range ("8000-8100").
//
// A destination is the host name a client asked for together with each address it resolves
// to: name targets are compared with the name, address targets with the address that a
// connection reaches (0.0.0.0 and :: reach this machine, so they count as 127.0.0.1 and ::1).
// The first rule that matches decides; what no rule matches is allowed. An absent file holds
// no rules.
namespace vantori::radazaz {

struct IpAddress {
  bool v6 = false;
  std::array<unsigned char, 16> bytes{};  // IPv4 uses the first four
};

struct AclRule {
  enum class Target { any, host, domain, network };
  bool allow = true;
  Target target = Target::any;
  std::string name;  // host: the host; domain: the suffix with its leading dot
  IpAddress network;
  unsigned prefix_length = 0;
  std::uint16_t first_port = 0;
  std::uint16_t last_port = 65535;
};

struct AclError {
  std::size_t line = 0;  // 0 when the file as a whole cannot be read
  std::string message;
};

class AclRules {
 public:
  static std::variant<AclRules, AclError> parse(std::string_view text);
  // An absent file gives no rules; any other failure to read it is an error.
  static std::variant<AclRules, AclError> load(const std::string& path);

  // Whether the proxy may connect to `address`:`port` for a request that named `host`.
  bool allows(std::string_view host, const IpAddress& address, std::uint16_t port) const;

  const std::vector<AclRule>& rules() const { return rules_; }

 private:
  std::vector<AclRule> rules_;
};

// Reads an IPv4 or IPv6 address; an IPv4-mapped IPv6 address is read as the IPv4 one.
bool parse_ip_address(std::string_view text, IpAddress& address);

}  // namespace vantori::radazaz
