#include "http_client/http_relay.h"

#include <algorithm>
#include <map>

#include "http_client/redirect_chain.h"
#include "http_client/relay_texts.h"
#include "text/ascii.h"
#include "text/charset.h"

namespace vantori::http_client {
namespace {

// The message framing is curl's to set from the real content; one of the page's own would
// let a server read the content as a second request.
constexpr std::string_view kFramingHeaders[] = {"content-length", "transfer-encoding"};

bool is_request_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](unsigned char c) {
    return c == '\t' || (c >= 0x20 && c <= 0x7e) || c >= 0x80;
  });
}

bool is_framing_header(std::string_view lower_name) {
  return std::find(std::begin(kFramingHeaders), std::end(kFramingHeaders), lower_name) !=
         std::end(kFramingHeaders);
}

// The accepted pairs of the request's header, by lower-case name; a later pair under the same
// name replaces an earlier one.
std::map<std::string, std::string> request_headers(const records::HttpRequest& request) {
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : request.header) {
    if (!is_method_token(name) || !is_request_value(value)) continue;
    std::string lower = text::ascii_lower(name);
    if (!is_framing_header(lower)) headers[lower] = value;
  }
  return headers;
}

// A GET without content is the only request that sends none; any other content is sent,
// a GET's included.
std::optional<std::string> request_content(const records::HttpRequest& request) {
  bool sends = !request.body.empty() || (request.method != "GET" && request.method != "HEAD");
  return sends ? std::optional(request.body) : std::nullopt;
}

std::string_view prefix_of(ChainFailure::Stage stage) {
  switch (stage) {
    case ChainFailure::Stage::building_client:
      return texts::kClientFailed;
    case ChainFailure::Stage::requesting:
      return texts::kRequestFailed;
    case ChainFailure::Stage::reading_body:
      return texts::kBodyFailed;
  }
  return texts::kRequestFailed;
}

std::string decoded_body(const FinalResponse& response) {
  return text::decode_body(response.body, text::charset_label(response.content_type));
}

}  // namespace

bool is_method_token(std::string_view method) {
  return !method.empty() &&
         std::all_of(method.begin(), method.end(), text::is_token_char);
}

void send_http_request(asio::io_context& context, records::HttpRequest request,
                       std::function<void(RelayOutcome)> done) {
  if (!is_method_token(request.method)) {
    done(std::string(texts::kInvalidMethod));
    return;
  }
  auto address = parse_web_address(request.url);
  if (auto* cause = std::get_if<std::string>(&address)) {
    done(std::string(texts::kRequestFailed) + *cause);
    return;
  }
  Hop first{std::get<WebAddress>(std::move(address)), request.method, request_headers(request),
            request_content(request)};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(HTTP_TIMEOUT_SECS);
  run_chain(context, std::move(first), deadline, [done = std::move(done)](ChainOutcome outcome) {
    if (auto* failure = std::get_if<ChainFailure>(&outcome)) {
      done(std::string(prefix_of(failure->stage)) + failure->cause);
      return;
    }
    auto& final = std::get<FinalResponse>(outcome);
    records::HttpResponse response;
    response.status = static_cast<std::int32_t>(final.status);
    response.header = std::move(final.header);
    response.body = decoded_body(final);
    done(std::move(response));
  });
}

void fetch_text(asio::io_context& context, std::string url,
                std::function<void(std::variant<std::string, std::string>)> done) {
  using Outcome = std::variant<std::string, std::string>;
  auto address = parse_web_address(url);
  if (auto* cause = std::get_if<std::string>(&address)) {
    done(Outcome(std::in_place_index<1>, *cause));
    return;
  }
  Hop first{std::get<WebAddress>(std::move(address)), "GET", {}, std::nullopt};
  run_chain(context, std::move(first), std::nullopt,
            [done = std::move(done)](ChainOutcome outcome) {
              if (auto* failure = std::get_if<ChainFailure>(&outcome)) {
                done(Outcome(std::in_place_index<1>, failure->cause));
                return;
              }
              done(Outcome(std::in_place_index<0>, decoded_body(std::get<FinalResponse>(outcome))));
            });
}

}  // namespace vantori::http_client
