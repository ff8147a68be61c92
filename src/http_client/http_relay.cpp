#include "http_client/http_relay.h"

#include <algorithm>
#include <map>
#include <memory>

#include "http_client/relay_texts.h"
#include "text/ascii.h"
#include "text/charset.h"

namespace vantori::http_client {
namespace {

constexpr FailureWords kRelayWords{texts::kClientFailed, texts::kRequestFailed, texts::kBodyFailed};

bool is_request_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](unsigned char c) {
    return c == '\t' || (c >= 0x20 && c <= 0x7e) || c >= 0x80;
  });
}

bool is_visible_ascii(unsigned char c) { return c >= 0x21 && c <= 0x7e; }

// A name has the bytes a value may have, less the blanks.
bool is_response_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), is_visible_ascii);
}

bool is_response_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(),
                     [](unsigned char c) { return c == '\t' || c == ' ' || is_visible_ascii(c); });
}

// The accepted pairs of the request's header, by lower-case name; a later pair under the same
// name replaces an earlier one.
HeaderLines request_headers(const records::HttpRequest& request) {
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : request.header) {
    if (is_method_token(name) && is_request_value(value)) headers[text::ascii_lower(name)] = value;
  }
  return {headers.begin(), headers.end()};
}

// The response's header as the page reads it: names of visible ASCII, values of ASCII; a
// later line under the same name replaces an earlier one.
records::HeaderMap response_header(const ResponseHead& head) {
  records::HeaderMap header;
  for (const auto& [name, value] : head.lines) {
    if (is_response_name(name) && is_response_value(value)) header[name] = value;
  }
  return header;
}

// A GET without content is the only request that sends none; any other content is sent,
// a GET's included.
std::optional<std::string> request_content(const records::HttpRequest& request) {
  bool sends = !request.body.empty() || (request.method != "GET" && request.method != "HEAD");
  return sends ? std::optional(request.body) : std::nullopt;
}

std::string decoded_body(const std::string& body, const ResponseHead& head) {
  return text::decode_body(body, text::charset_label(head.content_type));
}

// Gathers the final body of the request and hands it over with the head once it is complete.
void run_collecting(asio::io_context& context, WebRequest request,
                    std::function<void(Result<ResponseHead>, std::string body)> done) {
  auto body = std::make_shared<std::string>();
  request.on_body = [body](std::string_view piece) { body->append(piece); };
  run_request(context, std::move(request),
              [body, done = std::move(done)](Result<ResponseHead> head) {
                done(std::move(head), std::move(*body));
              });
}

}  // namespace

Result<WebRequest> relay_request(const records::HttpRequest& request) {
  if (!is_method_token(request.method)) return failure(std::string(texts::kInvalidMethod));
  auto address = parse_web_address(request.url);
  if (!address) return failure(std::string(texts::kRequestFailed) + address.error());
  return WebRequest{
      .first = {std::move(address).value(), request.method, request_headers(request),
                request_content(request)},
      .deadline = std::chrono::steady_clock::now() + kRelayTimeout,
      .words = kRelayWords,
  };
}

void send_http_request(asio::io_context& context, records::HttpRequest request,
                       std::function<void(RelayOutcome)> done) {
  auto relayed = relay_request(request);
  if (!relayed) return done(failure(std::move(relayed).error()));
  run_collecting(context, std::move(relayed).value(),
                 [done = std::move(done)](Result<ResponseHead> head, std::string body) {
                   if (!head) return done(failure(std::move(head).error()));
                   records::HttpResponse response;
                   response.status = static_cast<std::int32_t>(head->status);
                   response.header = response_header(*head);
                   response.body = decoded_body(body, *head);
                   done(std::move(response));
                 });
}

void fetch_text(asio::io_context& context, std::string url,
                std::function<void(Result<std::string>)> done) {
  auto address = parse_web_address(url);
  if (!address) return done(failure(std::move(address).error()));
  WebRequest request{.first = {std::move(address).value(), "GET", {}, std::nullopt}};
  run_collecting(context, std::move(request),
                 [done = std::move(done)](Result<ResponseHead> head, std::string body) {
                   if (!head) return done(failure(std::move(head).error()));
                   done(decoded_body(body, *head));
                 });
}

}  // namespace vantori::http_client
