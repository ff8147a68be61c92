#include "http_client/web_request.h"

#include <curl/curl.h>

#include <algorithm>

#include "http_client/curl_transfer.h"
#include "http_client/proxy.h"
#include "http_client/request_stop.h"
#include "text/ascii.h"

namespace vantori::http_client {
namespace {

using Clock = std::chrono::steady_clock;
using text::ascii_lower;
using text::kBlanksAndLineEnds;
using text::trim;

constexpr int kMaxRedirects = 9;  // the tenth redirect in a row fails the request

// Headers that describe the content; they go when a redirect drops it.
constexpr std::string_view kContentHeaders[] = {"content-type", "content-encoding",
                                                "content-language", "content-location"};
// Credentials of one site, never handed to another.
constexpr std::string_view kCredentialHeaders[] = {"authorization", "cookie"};
// The message framing is curl's to set from the real content; one of the request's own would
// let a server read the content as a second request.
constexpr std::string_view kFramingHeaders[] = {"content-length", "transfer-encoding"};

template <std::size_t N>
bool is_one_of(std::string_view name, const std::string_view (&names)[N]) {
  std::string lower = ascii_lower(name);
  return std::find(std::begin(names), std::end(names), lower) != std::end(names);
}

bool has_header(const HeaderLines& headers, std::string_view lower_name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return ascii_lower(header.first) == lower_name; });
}

template <std::size_t N>
void drop_headers(HeaderLines& headers, const std::string_view (&names)[N]) {
  std::erase_if(headers, [&](const auto& header) { return is_one_of(header.first, names); });
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The reason phrase of a status line ("HTTP/1.1 200 OK"), empty when it has none.
std::string reason_phrase(std::string_view status_line) {
  std::string_view rest = trim(status_line, kBlanksAndLineEnds);
  std::size_t code = rest.find(' ');
  std::size_t reason = code == std::string_view::npos ? code : rest.find(' ', code + 1);
  if (reason == std::string_view::npos) return {};
  return std::string(trim(rest.substr(reason), kBlanksAndLineEnds));
}

// What one transfer collects while curl runs it. `head_done` is set once the head of a final
// response (not an interim 1xx, not a redirect) has arrived; header lines after it are the
// trailers of a chunked body and no part of the head.
struct Exchange {
  explicit Exchange(const WebRequest& request) : request(request) {}

  const WebRequest& request;
  CURL* easy = curl_easy_init();
  curl_slist* header_list = nullptr;
  std::string request_body;
  ResponseHead head;
  bool has_location = false;
  bool head_done = false;
  std::size_t body_size = 0;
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

  // The body of a redirect is let go of; the final one goes to the caller within the cap.
  size_t take_body(std::string_view data) {
    if (!head_done) return data.size();
    if (data.size() > kMaxResponseBodyBytes - body_size) {
      body_too_large = true;
      return 0;  // less than offered: curl ends the transfer
    }
    body_size += data.size();
    if (request.on_body) request.on_body(data);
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
      head.lines.clear();
      head.content_type.reset();
      head.reason = reason_phrase(line);
      has_location = false;
      return;
    }
    if (trim(line, kBlanksAndLineEnds).empty()) {
      if (status() >= 200 && !redirects()) end_head();
      return;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string name = ascii_lower(line.substr(0, colon));
    std::string value(trim(line.substr(colon + 1), kBlanksAndLineEnds));
    if (name == "content-type") head.content_type = value;
    if (name == "location") has_location = true;
    head.lines.emplace_back(std::move(name), std::move(value));
  }

  // The final head is complete: the caller hears of it before any of its body.
  void end_head() {
    head_done = true;
    head.status = status();
    char* url = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    head.url = url != nullptr ? url : "";
    if (request.on_head) request.on_head(head);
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

// The client of one hop: a fresh easy handle with the proxy for the hop's scheme, no
// connection kept past the hop, and what is left of the deadline (0: none). curl follows no
// redirect itself; the chain does.
bool configure_client(Exchange& exchange, const WebAddress& address, long timeout_ms) {
  CURL* easy = exchange.easy;
  if (easy == nullptr) return false;
  const ProxySettings& proxy = proxy_snapshot();
  const std::string& via = address.scheme == "https" ? proxy.https : proxy.http;
  std::string no_proxy = no_proxy_list();
  exchange.request.stop->connections().watch(easy);
  // An explicit proxy (empty for none) keeps curl from reading the environment on its own.
  return curl_easy_setopt(easy, CURLOPT_PROXY, via.c_str()) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str()) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK &&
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
    if (is_one_of(name, kFramingHeaders)) continue;
    // curl reads "name:" as "leave this header out"; "name;" is how it sends an empty value.
    add_line(value.empty() ? name + ";" : name + ": " + value);
  }
  for (const char* unwanted : {"content-type", "expect"}) {
    if (!has_header(hop.headers, unwanted)) add_line(std::string(unwanted) + ":");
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
    drop_headers(hop.headers, kContentHeaders);
  }
  if (target.origin != hop.address.origin) drop_headers(hop.headers, kCredentialHeaders);
  hop.address = std::move(target);
  return hop;
}

class Chain : public std::enable_shared_from_this<Chain> {
 public:
  Chain(asio::io_context& context, WebRequest request,
        std::function<void(Result<ResponseHead>)> done)
      : context_(context), request_(std::move(request)), done_(std::move(done)) {}

  void send() {
    auto exchange = std::make_shared<Exchange>(request_);
    if (!configure_client(*exchange, hop().address, time_left_ms())) {
      return fail(redirects_ == 0 ? request_.words.building_client : request_.words.requesting,
                  "the HTTP client could not be set up");
    }
    assemble(*exchange, hop());
    run_transfer(context_, exchange->easy, [self = shared_from_this(), exchange](CURLcode result) {
      self->on_response(*exchange, result);
    });
  }

 private:
  Hop& hop() { return request_.first; }

  // What is left of the deadline, at least a millisecond; 0 (none) without a deadline.
  long time_left_ms() const {
    if (!request_.deadline) return 0;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*request_.deadline - Clock::now());
    return std::max<long>(1, static_cast<long>(left.count()));
  }

  void on_response(Exchange& exchange, CURLcode result) {
    if (result != CURLE_OK) {
      return fail(exchange.head_done ? request_.words.reading_body : request_.words.requesting,
                  describe(result, exchange));
    }
    if (!exchange.redirects()) {
      if (!exchange.head_done) exchange.end_head();  // a head that ended without its blank line
      return done_(std::move(exchange.head));
    }
    if (redirects_ == kMaxRedirects) {
      return fail(request_.words.requesting, describe(CURLE_TOO_MANY_REDIRECTS, exchange) +
                                                 ": Maximum (" + std::to_string(kMaxRedirects) +
                                                 ") redirects followed");
    }
    char* location = nullptr;
    curl_easy_getinfo(exchange.easy, CURLINFO_REDIRECT_URL, &location);
    auto target = parse_web_address(location != nullptr ? location : "");
    if (!target) {
      return fail(request_.words.requesting, "Redirect to an unusable address: " + target.error());
    }
    ++redirects_;
    hop() = next_hop(std::move(hop()), exchange.status(), std::move(target).value());
    send();
  }

  void fail(std::string_view words, std::string cause) {
    done_(failure(std::string(words) + cause));
  }

  asio::io_context& context_;
  WebRequest request_;  // its first hop becomes each next one in turn
  std::function<void(Result<ResponseHead>)> done_;
  int redirects_ = 0;
};

}  // namespace

bool is_method_token(std::string_view method) {
  return !method.empty() && std::all_of(method.begin(), method.end(), text::is_token_char);
}

void run_request(asio::io_context& context, WebRequest request,
                 std::function<void(Result<ResponseHead>)> done) {
  std::make_shared<Chain>(context, std::move(request), std::move(done))->send();
}

}  // namespace vantori::http_client
