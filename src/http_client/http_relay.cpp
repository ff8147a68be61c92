#include "http_client/ascii.h"
#include "http_client/http_relay.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "http_client/charset.h"
#include "http_client/curl_transfer.h"
#include "http_client/proxy.h"
#include "http_client/relay_texts.h"
#include "http_client/web_address.h"

namespace vantori::http_client {
namespace {

constexpr long kMaxRedirects = 9;  // the tenth redirect in a row fails the request

// The message framing is curl's to set from the real content; one of the page's own would
// let a server read part of the content as a second request.
constexpr std::string_view kFramingHeaders[] = {"content-length", "transfer-encoding"};

bool is_request_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](unsigned char c) {
    return c == '\t' || (c >= 0x20 && c <= 0x7e) || c >= 0x80;
  });
}

bool is_response_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(),
                     [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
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
    std::string lower = ascii_lower(name);
    if (!is_framing_header(lower)) headers[lower] = value;
  }
  return headers;
}

// What one exchange collects while curl runs it. The response head restarts with every
// response of a redirect chain; `head_done` is set once the head of the final one has arrived.
struct Exchange {
  CURL* easy = curl_easy_init();
  curl_slist* header_list = nullptr;
  std::string request_body;
  records::HeaderMap response_headers;
  std::optional<std::string> content_type;
  std::string body;
  bool redirects = false;
  bool head_done = false;
  char error[CURL_ERROR_SIZE] = {};

  ~Exchange() {
    curl_slist_free_all(header_list);
    if (easy != nullptr) curl_easy_cleanup(easy);
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    static_cast<Exchange*>(self)->take_header_line({data, size * count});
    return size * count;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    static_cast<Exchange*>(self)->body.append(data, size * count);
    return size * count;
  }

  void take_header_line(std::string_view line) {
    if (line.starts_with("HTTP/")) {  // a new response of the chain
      response_headers.clear();
      content_type.reset();
      redirects = false;
      return;
    }
    if (trim_blanks(line).empty()) {
      // A 3xx answer with a location is a step of the chain, not the final response.
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      head_done = status >= 200 && !(status >= 300 && status < 400 && redirects);
      return;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string name = ascii_lower(trim_blanks(line.substr(0, colon)));
    std::string_view value = trim_blanks(line.substr(colon + 1));
    if (name == "content-type") content_type = std::string(value);
    if (name == "location") redirects = true;
    if (is_response_value(value)) response_headers[name] = std::string(value);
  }
};

// curl's kind of failure, the address it was at and its detailed message.
std::string describe(CURLcode code, const Exchange& exchange) {
  std::string text = curl_easy_strerror(code);
  char* url = nullptr;
  curl_easy_getinfo(exchange.easy, CURLINFO_EFFECTIVE_URL, &url);
  if (url != nullptr && *url != '\0') text += " for url (" + std::string(url) + ")";
  if (exchange.error[0] != '\0') text += ": " + std::string(exchange.error);
  return text;
}

// The client: a fresh easy handle with the process's proxy settings and the relay's defaults.
bool configure_client(Exchange& exchange, const WebAddress& address, long timeout_seconds) {
  CURL* easy = exchange.easy;
  if (easy == nullptr) return false;
  const ProxySettings& proxy = proxy_snapshot();
  const std::string& via = address.scheme == "https" ? proxy.https : proxy.http;
  std::string no_proxy = no_proxy_list();
  // An explicit proxy (empty for none) keeps curl from reading the environment on its own.
  return curl_easy_setopt(easy, CURLOPT_PROXY, via.c_str()) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str()) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_TIMEOUT, timeout_seconds) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, exchange.error) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Exchange::on_header) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Exchange::on_body) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange) == CURLE_OK;
}

// Puts the method, target, headers and body on the handle. curl's own additions that the
// request did not ask for are switched off: no content type for a body, no "Expect".
void assemble(Exchange& exchange, const WebAddress& address, const records::HttpRequest& request,
              const std::map<std::string, std::string>& headers) {
  CURL* easy = exchange.easy;
  curl_easy_setopt(easy, CURLOPT_URL, address.url.c_str());
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "HEAD") curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  bool sends_body = !request.body.empty() || (request.method != "GET" && request.method != "HEAD");
  if (sends_body) {
    exchange.request_body = request.body;
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(exchange.request_body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, exchange.request_body.c_str());
  }
  for (const auto& [name, value] : headers) {
    // curl reads "name:" as "leave this header out"; "name;" is how it sends an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    exchange.header_list = curl_slist_append(exchange.header_list, line.c_str());
  }
  for (const char* unwanted : {"content-type", "expect"}) {
    if (!headers.contains(unwanted)) {
      exchange.header_list =
          curl_slist_append(exchange.header_list, (std::string(unwanted) + ":").c_str());
    }
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, exchange.header_list);
}

}  // namespace

bool is_method_token(std::string_view method) {
  return !method.empty() && std::all_of(method.begin(), method.end(), [](char c) {
    return is_token_char(c);
  });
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
  auto exchange = std::make_shared<Exchange>();
  if (!configure_client(*exchange, std::get<WebAddress>(address), HTTP_TIMEOUT_SECS)) {
    done(std::string(texts::kClientFailed) + "the HTTP client could not be set up");
    return;
  }
  assemble(*exchange, std::get<WebAddress>(address), request, request_headers(request));
  run_transfer(context, exchange->easy, [exchange, done = std::move(done)](CURLcode result) {
    if (result != CURLE_OK) {
      bool reading_body = exchange->head_done && result != CURLE_TOO_MANY_REDIRECTS;
      auto prefix = reading_body ? texts::kBodyFailed : texts::kRequestFailed;
      done(std::string(prefix) + describe(result, *exchange));
      return;
    }
    long status = 0;
    curl_easy_getinfo(exchange->easy, CURLINFO_RESPONSE_CODE, &status);
    records::HttpResponse response;
    response.status = static_cast<std::int32_t>(status);
    response.header = std::move(exchange->response_headers);
    response.body = decode_body(exchange->body, charset_label(exchange->content_type));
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
  auto exchange = std::make_shared<Exchange>();
  if (!configure_client(*exchange, std::get<WebAddress>(address), 0)) {
    done(Outcome(std::in_place_index<1>, "the HTTP client could not be set up"));
    return;
  }
  curl_easy_setopt(exchange->easy, CURLOPT_URL, std::get<WebAddress>(address).url.c_str());
  run_transfer(context, exchange->easy, [exchange, done = std::move(done)](CURLcode result) {
    if (result != CURLE_OK) {
      done(Outcome(std::in_place_index<1>, describe(result, *exchange)));
      return;
    }
    done(Outcome(std::in_place_index<0>,
                 decode_body(exchange->body, charset_label(exchange->content_type))));
  });
}

}  // namespace vantori::http_client
