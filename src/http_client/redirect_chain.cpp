#include "http_client/redirect_chain.h"

#include <algorithm>
#include <memory>

#include "http_client/curl_transfer.h"
#include "http_client/http_relay.h"
#include "http_client/proxy.h"
#include "text/ascii.h"

namespace vantori::http_client {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 9;  // the tenth redirect in a row fails the request

// Headers that describe the content; they go when a redirect drops it.
constexpr std::string_view kContentHeaders[] = {"content-type", "content-encoding",
                                                "content-language", "content-location"};
// Credentials of one site, never handed to another.
constexpr std::string_view kCredentialHeaders[] = {"authorization", "cookie"};

bool is_visible_ascii(unsigned char c) { return c >= 0x21 && c <= 0x7e; }

// A name has the bytes a value may have, less the blanks.
bool is_response_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), is_visible_ascii);
}

bool is_response_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(),
                     [](unsigned char c) { return c == '\t' || c == ' ' || is_visible_ascii(c); });
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one transfer collects while curl runs it. `head_done` is set once the head of a final
// response (not an interim 1xx, not a redirect) has arrived; header lines after it are the
// trailers of a chunked body and no part of the head.
struct Exchange {
  CURL* easy = curl_easy_init();
  curl_slist* header_list = nullptr;
  std::string request_body;
  records::HeaderMap response_headers;
  std::optional<std::string> content_type;
  std::string body;
  bool has_location = false;
  bool head_done = false;
  bool body_too_large = false;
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
    return static_cast<Exchange*>(self)->take_body({data, size * count});
  }

  size_t take_body(std::string_view data) {
    if (data.size() > kMaxResponseBodyBytes - body.size()) {
      body_too_large = true;
      return 0;  // less than offered: curl ends the transfer
    }
    body.append(data);
    return data.size();
  }

  long status() const {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  bool redirects() const { return is_redirect(status()) && has_location; }

  void take_header_line(std::string_view line) {
    if (head_done) return;
    if (line.starts_with("HTTP/")) {  // the status line of a new response
      response_headers.clear();
      content_type.reset();
      has_location = false;
      return;
    }
    if (text::trim(line, text::kBlanksAndLineEnds).empty()) {
      head_done = status() >= 200 && !redirects();
      return;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos || !is_response_name(line.substr(0, colon))) return;
    std::string name = text::ascii_lower(line.substr(0, colon));
    std::string_view value = text::trim(line.substr(colon + 1), text::kBlanksAndLineEnds);
    if (name == "content-type") content_type = std::string(value);
    if (name == "location") has_location = true;
    if (is_response_value(value)) response_headers[name] = std::string(value);
  }
};

// curl's kind of failure, the address it was at and its detailed message; a body cut off at
// the cap says so instead.
std::string describe(CURLcode code, const Exchange& exchange) {
  std::string text = exchange.body_too_large ? "Response body larger than the limit of " +
                                                   std::to_string(kMaxResponseBodyBytes) + " bytes"
                                             : curl_easy_strerror(code);
  char* url = nullptr;
  curl_easy_getinfo(exchange.easy, CURLINFO_EFFECTIVE_URL, &url);
  if (url != nullptr && *url != '\0') text += " for url (" + std::string(url) + ")";
  if (exchange.error[0] != '\0' && !exchange.body_too_large) {
    text += ": " + std::string(exchange.error);
  }
  return text;
}

// The client of one hop: a fresh easy handle with the proxy for the hop's scheme and the
// relay's defaults. curl follows no redirect itself; the chain does.
bool configure_client(Exchange& exchange, const WebAddress& address, long timeout_ms) {
  CURL* easy = exchange.easy;
  if (easy == nullptr) return false;
  const ProxySettings& proxy = proxy_snapshot();
  const std::string& via = address.scheme == "https" ? proxy.https : proxy.http;
  std::string no_proxy = no_proxy_list();
  // An explicit proxy (empty for none) keeps curl from reading the environment on its own.
  return curl_easy_setopt(easy, CURLOPT_PROXY, via.c_str()) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str()) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, exchange.error) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Exchange::on_header) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Exchange::on_body) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange) == CURLE_OK;
}

// Puts the hop's method, address, headers and content on the handle. curl's own additions
// that the request did not ask for are switched off: no content type, no "Expect".
void assemble(Exchange& exchange, const Hop& hop) {
  CURL* easy = exchange.easy;
  curl_easy_setopt(easy, CURLOPT_URL, hop.address.url.c_str());
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  if (hop.method == "HEAD") curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  if (hop.body) {
    exchange.request_body = *hop.body;
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(exchange.request_body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, exchange.request_body.c_str());
  }
  auto add_line = [&](const std::string& line) {
    exchange.header_list = curl_slist_append(exchange.header_list, line.c_str());
  };
  for (const auto& [name, value] : hop.headers) {
    // curl reads "name:" as "leave this header out"; "name;" is how it sends an empty value.
    add_line(value.empty() ? name + ";" : name + ": " + value);
  }
  for (const char* unwanted : {"content-type", "expect"}) {
    if (!hop.headers.contains(unwanted)) add_line(std::string(unwanted) + ":");
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, exchange.header_list);
}

// The hop that a redirect with `status` to `target` leads to.
Hop next_hop(Hop hop, long status, WebAddress target) {
  bool becomes_get = (status == 303 && hop.method != "HEAD") ||
                     ((status == 301 || status == 302) && hop.method == "POST");
  if (becomes_get) {
    hop.method = "GET";
    hop.body.reset();
    for (auto name : kContentHeaders) hop.headers.erase(std::string(name));
  }
  if (target.origin != hop.address.origin) {
    for (auto name : kCredentialHeaders) hop.headers.erase(std::string(name));
  }
  hop.address = std::move(target);
  return hop;
}

class Chain : public std::enable_shared_from_this<Chain> {
 public:
  Chain(asio::io_context& context, Hop first, Deadline deadline,
        std::function<void(ChainOutcome)> done)
      : context_(context), hop_(std::move(first)), deadline_(deadline), done_(std::move(done)) {}

  void send() {
    auto exchange = std::make_shared<Exchange>();
    if (!configure_client(*exchange, hop_.address, time_left_ms())) {
      return fail(
          redirects_ == 0 ? ChainFailure::Stage::building_client : ChainFailure::Stage::requesting,
          "the HTTP client could not be set up");
    }
    assemble(*exchange, hop_);
    run_transfer(context_, exchange->easy, [self = shared_from_this(), exchange](CURLcode result) {
      self->on_response(*exchange, result);
    });
  }

 private:
  // What is left of the deadline, at least a millisecond; 0 (none) without a deadline.
  long time_left_ms() const {
    if (!deadline_) return 0;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now());
    return std::max<long>(1, static_cast<long>(left.count()));
  }

  void on_response(Exchange& exchange, CURLcode result) {
    if (result != CURLE_OK) {
      return fail(
          exchange.head_done ? ChainFailure::Stage::reading_body : ChainFailure::Stage::requesting,
          describe(result, exchange));
    }
    if (!exchange.redirects()) {
      return done_(FinalResponse{exchange.status(), std::move(exchange.response_headers),
                                 std::move(exchange.content_type), std::move(exchange.body)});
    }
    if (redirects_ == kMaxRedirects) {
      return fail(ChainFailure::Stage::requesting,
                  describe(CURLE_TOO_MANY_REDIRECTS, exchange) + ": Maximum (" +
                      std::to_string(kMaxRedirects) + ") redirects followed");
    }
    char* location = nullptr;
    curl_easy_getinfo(exchange.easy, CURLINFO_REDIRECT_URL, &location);
    auto target = parse_web_address(location != nullptr ? location : "");
    if (auto* cause = std::get_if<std::string>(&target)) {
      return fail(ChainFailure::Stage::requesting, "Redirect to an unusable address: " + *cause);
    }
    ++redirects_;
    hop_ = next_hop(std::move(hop_), exchange.status(), std::get<WebAddress>(std::move(target)));
    send();
  }

  void fail(ChainFailure::Stage stage, std::string cause) {
    done_(ChainFailure{stage, std::move(cause)});
  }

  asio::io_context& context_;
  Hop hop_;
  Deadline deadline_;
  std::function<void(ChainOutcome)> done_;
  int redirects_ = 0;
};

}  // namespace

void run_chain(asio::io_context& context, Hop first, Deadline deadline,
               std::function<void(ChainOutcome)> done) {
  std::make_shared<Chain>(context, std::move(first), deadline, std::move(done))->send();
}

}  // namespace vantori::http_client
