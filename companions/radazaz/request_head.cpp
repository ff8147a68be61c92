#include "radazaz/request_head.h"

#include <arpa/inet.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "text/ascii.h"
#include "text/decimal.h"

namespace vantori::radazaz {
namespace {

constexpr int kBadRequest = 400;
constexpr int kNotImplemented = 501;
constexpr int kVersionNotSupported = 505;
// 253 is the longest a DNS name may be in text form.
constexpr std::size_t kMaxHostLength = 253;
constexpr std::uint16_t kHttpPort = 80;
constexpr std::string_view kHttpScheme = "http://";
constexpr std::string_view kConnect = "CONNECT";

// Fields that concern only this hop, never passed on.
constexpr std::string_view kHopByHopFields[] = {"connection", "proxy-connection", "keep-alive",
                                                "proxy-authorization", "host"};

using text::ascii_lower;
using text::is_ascii_alnum;
using text::is_ascii_digit;
using text::is_token_char;
using text::kBlanks;
using text::split;
using text::trim;

// A token needs at least one character, so an empty method or field name is refused here.
bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

// Characters a host name may use; anything else, a '%' escape included, makes parse_authority
// refuse the host.
bool is_host_char(char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_'; }

// Tab, visible bytes and bytes from 0x80 up pass; CR, LF, NUL, other controls and DEL do not.
bool is_field_value_char(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
}

// "host", "host:port", "[v6]" or "[v6]:port"; the port is required when there is no default.
std::optional<Destination> parse_authority(std::string_view authority,
                                           std::optional<std::uint16_t> default_port) {
  std::string_view host;
  std::string_view rest;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    rest = authority.substr(close + 1);
    in6_addr address;
    if (std::string text(host); ::inet_pton(AF_INET6, text.c_str(), &address) != 1) {
      return std::nullopt;
    }
  } else {
    // Without brackets the first colon ends the host, so "example.com:8080" gives host
    // "example.com" and rest ":8080", while a bare "::1" leaves an empty host and is refused.
    auto colon = authority.find(':');
    host = authority.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    if (host.empty() || host.size() > kMaxHostLength ||
        !std::all_of(host.begin(), host.end(), is_host_char)) {
      return std::nullopt;
    }
  }
  // The host is lower-cased here, as Destination promises.
  Destination destination{ascii_lower(host), 0};
  if (rest.empty()) {
    if (!default_port) return std::nullopt;
    destination.port = *default_port;
    return destination;
  }
  // Anything after "]" other than ":port", as in "[::1]x", is refused.
  if (!rest.starts_with(':')) return std::nullopt;
  // A port to reach, written as RFC 3986 allows: leading zeros too.
  auto port = text::read_port(rest.substr(1), text::PortZero::refused);
  // Port 0, and any text read_port cannot read, end the parse with no destination.
  if (!port) return std::nullopt;
  destination.port = *port;
  return destination;
}

struct Field {
  std::string_view name;
  std::string_view value;
};

// Cuts off the final CRLFCRLF, then splits on each CRLF, so "GET / HTTP/1.1\r\nA: b\r\n\r\n" gives
// the two lines "GET / HTTP/1.1" and "A: b". A bare LF stays inside its line and is refused later
// by the character checks.
std::vector<std::string_view> split_lines(std::string_view head) {
  head.remove_suffix(kHeadEnd.size());
  std::vector<std::string_view> lines;
  while (true) {
    auto end = head.find("\r\n");
    lines.push_back(head.substr(0, end));
    if (end == std::string_view::npos) return lines;
    head.remove_prefix(end + 2);
  }
}

}  // namespace

std::variant<ProxyRequest, RequestError> parse_request_head(std::string_view head) {
  // The terminator check also gives split_lines a suffix to remove and ensures lines[0] exists.
  if (!head.ends_with(kHeadEnd) || head.size() > kMaxHeadSize) return RequestError{kBadRequest};
  auto lines = split_lines(head);

  // Request line: METHOD SP TARGET SP VERSION, single spaces.
  std::string_view request_line = lines[0];
  // Splitting at the first and last space leaves any extra spaces inside the target, where the
  // character check refuses them; "GET  / HTTP/1.1" yields the target " " and gets 400, as does a
  // line with a single space.
  auto first_space = request_line.find(' ');
  auto last_space = request_line.rfind(' ');
  if (first_space == std::string_view::npos || first_space == last_space) {
    return RequestError{kBadRequest};
  }
  auto method = request_line.substr(0, first_space);
  auto target = request_line.substr(first_space + 1, last_space - first_space - 1);
  auto version = request_line.substr(last_space + 1);
  if (!is_token(method) || target.empty() ||
      !std::all_of(target.begin(), target.end(), [](char c) { return c > ' ' && c < 0x7f; })) {
    return RequestError{kBadRequest};
  }
  // Only these two versions are served: "HTTP/2.0" gets 505, and anything not starting with
  // "HTTP/" is malformed and gets 400.
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    return RequestError{version.starts_with("HTTP/") ? kVersionNotSupported : kBadRequest};
  }

  // Fields: NAME ":" OWS VALUE OWS; no folding, no stray control characters.
  std::vector<Field> fields;
  // Names listed in Connection or Proxy-Connection, lower-cased, are also dropped when the request
  // is forwarded.
  std::vector<std::string> connection_options;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto line = lines[i];
    auto colon = line.find(':');
    // A line with no colon, or a name with a blank before the colon, is not a field and refuses
    // the whole head.
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
      return RequestError{kBadRequest};
    }
    // The name keeps its case for forwarding; the value loses its surrounding blanks.
    Field field{line.substr(0, colon), trim(line.substr(colon + 1), kBlanks)};
    if (!std::all_of(field.value.begin(), field.value.end(), is_field_value_char)) {
      return RequestError{kBadRequest};
    }
    auto name = ascii_lower(field.name);
    if (name == "connection" || name == "proxy-connection") {
      for (std::string_view option : split(field.value, ',')) {
        connection_options.push_back(ascii_lower(trim(option, kBlanks)));
      }
    }
    fields.push_back(field);
  }

  ProxyRequest request;
  // The method comparison is case-sensitive, so "connect example.com:443" takes the forward path
  // and, having no "://", gets 400.
  if (method == kConnect) {
    // CONNECT takes only an authority with an explicit port, such as "example.com:443"; the fields
    // were checked but are not kept for a tunnel.
    auto destination = parse_authority(target, std::nullopt);
    if (!destination) return RequestError{kBadRequest};
    request.kind = ProxyRequest::Kind::tunnel;
    request.destination = std::move(*destination);
    return request;
  }

  if (target.size() < kHttpScheme.size() ||
      ascii_lower(target.substr(0, kHttpScheme.size())) != kHttpScheme) {
    // Origin-form is for servers, and a tunnel is the way to anything but plain http.
    return RequestError{target.find("://") != std::string_view::npos ? kNotImplemented
                                                                     : kBadRequest};
  }
  auto after_scheme = target.substr(kHttpScheme.size());
  auto path_start = after_scheme.find_first_of("/?");
  auto authority = after_scheme.substr(0, path_start);
  auto destination = parse_authority(authority, kHttpPort);
  if (!destination) return RequestError{kBadRequest};
  auto rest =
      path_start == std::string_view::npos ? std::string_view() : after_scheme.substr(path_start);
  // A missing path becomes "/", and a query-only rest such as "?q" becomes "/?q".
  std::string path = rest.starts_with('/') ? std::string(rest) : "/" + std::string(rest);

  request.kind = ProxyRequest::Kind::forward;
  request.destination = std::move(*destination);
  std::string& out = request.upstream_head;
  out.append(method).append(" ").append(path).append(" ").append(version).append("\r\n");
  // Host is the authority as the client wrote it, port and case included; any Host field the
  // client sent is dropped below.
  out.append("Host: ").append(authority).append("\r\n");
  for (const auto& field : fields) {
    auto name = ascii_lower(field.name);
    // A field is dropped when its lower-cased name is a fixed hop-by-hop name or was listed as a
    // connection option, so "Connection: X-Trace" also drops an X-Trace field.
    bool hop_by_hop = std::find(std::begin(kHopByHopFields), std::end(kHopByHopFields), name) !=
                          std::end(kHopByHopFields) ||
                      std::find(connection_options.begin(), connection_options.end(), name) !=
                          connection_options.end();
    if (hop_by_hop) continue;
    out.append(field.name).append(": ").append(field.value).append("\r\n");
  }
  out.append("Connection: close\r\n\r\n");
  return request;
}

}  // namespace vantori::radazaz
