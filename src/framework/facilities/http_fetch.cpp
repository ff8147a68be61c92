#include "framework/facilities/http_fetch.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "framework/facilities/facilities.h"
#include "framework/runtime.h"
#include "http_client/curl_transfer.h"
#include "http_client/http_relay.h"
#include "http_client/proxy.h"
#include "text/ascii.h"
#include "text/charset.h"
#include "text/utf8.h"

namespace vantori::framework::facilities {
namespace {

using text::ascii_lower;
using text::kBlanksAndLineEnds;
using text::trim;

namespace texts {
constexpr std::string_view kOutsideScope =
    "the address is outside the fetch scope, which admits http and https only: ";
constexpr std::string_view kInvalidUrl = "the address is not a valid URL: ";
constexpr std::string_view kInvalidMethod = "expected an HTTP method, found ";
constexpr std::string_view kHeadersNotPairs = "expected a list of [name, value] pairs of strings";
constexpr std::string_view kInvalidHeaderName = "not a header name: ";
constexpr std::string_view kInvalidHeaderValue = "the value of this header holds a line break: ";
constexpr std::string_view kBodyNotText = "expected a string or null";
constexpr std::string_view kKeyMissing = "the key is missing";
constexpr std::string_view kClientFailed = "the HTTP client could not be set up";
constexpr std::string_view kNoRequest = "no request is open with the id ";
constexpr std::string_view kAlreadySent = "the request has already been sent: ";
constexpr std::string_view kNotSent = "the request has not been sent: ";
constexpr std::string_view kAlreadyReading = "the body of the request is already being read: ";
constexpr std::string_view kCancelled = "the request was cancelled";
constexpr std::string_view kRequestFailed = "the request failed: ";
constexpr std::string_view kBodyFailed = "the response body could not be read: ";
}  // namespace texts

constexpr long kMaxRedirects = 9;  // ten requests in all

// Header bytes as text the way a browser reads them: each byte one Latin-1 character.
std::string latin1_text(std::string_view bytes) {
  std::string latin1;
  for (unsigned char c : bytes) text::append_utf8(latin1, c);
  return latin1;
}

// The scheme of an absolute URL, in lower case; nullopt when the text does not start with one.
std::optional<std::string> url_scheme(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  std::string_view scheme = url.substr(0, colon);
  bool well_formed = text::is_ascii_alpha(scheme[0]) &&
                     std::all_of(scheme.begin(), scheme.end(), [](char c) {
                       return text::is_ascii_alnum(c) || c == '+' || c == '-' || c == '.';
                     });
  if (!well_formed) return std::nullopt;
  return ascii_lower(scheme);
}

// nullopt when the address may be fetched, else why not.
std::optional<std::string> url_refusal(const std::string& url) {
  std::optional<std::string> scheme = url_scheme(url);
  if (!scheme) return std::string(texts::kInvalidUrl) + url;
  if (*scheme != "http" && *scheme != "https") return std::string(texts::kOutsideScope) + url;
  CURLU* parsed = curl_url();
  CURLUcode result = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
  curl_url_cleanup(parsed);
  if (result != CURLUE_OK) {
    return std::string(texts::kInvalidUrl) + url + " (" + curl_url_strerror(result) + ")";
  }
  return std::nullopt;
}

struct Fetch;

}  // namespace

// The open requests by id; shared with the transfers in flight, which may outlive the facility.
struct Http::Requests {
  explicit Requests(std::chrono::milliseconds deadline) : unread_deadline(deadline) {}

  const std::chrono::milliseconds unread_deadline;
  // What the bodies of every request alive hold, in or out of the map.
  std::shared_ptr<std::atomic<std::size_t>> body_bytes =
      std::make_shared<std::atomic<std::size_t>>(0);
  std::mutex lock;
  std::map<std::uint64_t, std::shared_ptr<Fetch>> by_rid;
  std::uint64_t next_rid = 1;

  std::shared_ptr<Fetch> find(std::uint64_t rid) {
    std::lock_guard hold(lock);
    auto found = by_rid.find(rid);
    return found == by_rid.end() ? nullptr : found->second;
  }
  std::shared_ptr<Fetch> take(std::uint64_t rid) {
    std::lock_guard hold(lock);
    auto found = by_rid.find(rid);
    if (found == by_rid.end()) return nullptr;
    auto fetch = std::move(found->second);
    by_rid.erase(found);
    return fetch;
  }
};

namespace {

using Requests = Http::Requests;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request from `fetch` until it is read or cancelled. curl's callbacks run on a runtime
// thread, the page's operations on the window's; `lock` guards everything below it.
struct Fetch {
  enum class Stage { prepared, sending, head_sent, done };

  explicit Fetch(const std::shared_ptr<Requests>& requests)
      : owner(requests), body_bytes(requests->body_bytes) {}

  std::weak_ptr<Requests> owner;
  std::shared_ptr<std::atomic<std::size_t>> body_bytes;
  std::uint64_t rid = 0;
  CURL* easy = curl_easy_init();
  curl_slist* header_list = nullptr;
  std::string request_body;
  char error[CURL_ERROR_SIZE] = {};
  std::atomic<bool> cancelled{false};

  std::mutex lock;
  Stage stage = Stage::prepared;
  std::optional<Reply> send_reply;
  std::optional<Reply> body_reply;
  std::string status_text;
  HeaderList headers;
  std::optional<std::string> content_type;
  bool redirects = false;
  std::string body;
  std::optional<std::string> failure;  // once done, when the transfer failed
  std::set<curl_socket_t> sockets;     // open connections, shut down by a cancel

  ~Fetch() {
    release_body();
    curl_slist_free_all(header_list);
    if (easy != nullptr) curl_easy_cleanup(easy);
  }

  // Lets go of the response body; the caller holds `lock` or is the last owner.
  void release_body() {
    *body_bytes -= body.size();
    std::string().swap(body);
  }

  Json head() {
    long status = 0;
    char* url = nullptr;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    Json pairs = Json::array();
    for (const auto& [name, value] : headers) pairs.push_back(Json::array({name, value}));
    return {{"status", status},
            {"statusText", status_text},
            {"url", url != nullptr ? url : ""},
            {"headers", std::move(pairs)},
            {"rid", rid}};
  }

  std::string describe(CURLcode code) const {
    std::string text = curl_easy_strerror(code);
    char* url = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    if (url != nullptr && *url != '\0') text += " for url (" + std::string(url) + ")";
    if (error[0] != '\0') text += ": " + std::string(error);
    return text;
  }

  std::string decoded_body() const {
    return text::decode_body(body, text::charset_label(content_type));
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    static_cast<Fetch*>(self)->take_header_line({data, size * count});
    return size * count;
  }

  void take_header_line(std::string_view line) {
    std::optional<Reply> answer;
    Json answered_head;
    {
      std::lock_guard hold(lock);
      if (stage != Stage::sending) return;  // trailers after the head was answered
      if (line.starts_with("HTTP/")) {      // a new response of the chain
        headers.clear();
        content_type.reset();
        redirects = false;
        std::string_view rest = trim(line, kBlanksAndLineEnds);
        std::size_t code = rest.find(' ');
        std::size_t reason = code == std::string_view::npos ? code : rest.find(' ', code + 1);
        status_text = reason == std::string_view::npos
                          ? ""
                          : latin1_text(trim(rest.substr(reason), kBlanksAndLineEnds));
        return;
      }
      if (trim(line, kBlanksAndLineEnds).empty()) {
        // A 3xx answer with a location is a step of the chain, not the final response.
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        bool final = status >= 200 && !(status >= 300 && status < 400 && redirects);
        if (!final) return;
        stage = Stage::head_sent;
        answered_head = head();
        answer = std::move(send_reply);
        send_reply.reset();
      } else {
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        std::string name = ascii_lower(trim(line.substr(0, colon), kBlanksAndLineEnds));
        std::string_view value = trim(line.substr(colon + 1), kBlanksAndLineEnds);
        if (name == "content-type") content_type = std::string(value);
        if (name == "location") redirects = true;
        headers.emplace_back(latin1_text(name), latin1_text(value));
        return;
      }
    }
    if (answer) {
      answer->resolve(answered_head);
      start_unread_deadline();
    }
  }

  // From the send's answer on, the page has the deadline to ask for the body.
  void start_unread_deadline();

  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto* fetch = static_cast<Fetch*>(self);
    if (fetch->cancelled) return 0;  // curl ends the transfer
    std::lock_guard hold(fetch->lock);
    fetch->body.append(data, size * count);
    *fetch->body_bytes += size * count;
    return size * count;
  }

  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Fetch*>(self)->cancelled ? 1 : 0;
  }

  // The connections are ours to open and close, so that a cancel can cut them while curl waits.
  static curl_socket_t open_socket(void* self, curlsocktype, curl_sockaddr* address) {
    auto* fetch = static_cast<Fetch*>(self);
    std::lock_guard hold(fetch->lock);
    if (fetch->cancelled) return CURL_SOCKET_BAD;
    int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd >= 0) fetch->sockets.insert(fd);
    return fd;
  }

  // Closed under the lock, so a cancel never shuts down a descriptor that has been reused.
  static int close_socket(void* self, curl_socket_t fd) {
    auto* fetch = static_cast<Fetch*>(self);
    std::lock_guard hold(fetch->lock);
    fetch->sockets.erase(fd);
    return ::close(fd);
  }

  // Marks the request cancelled, lets go of its body and wakes curl on every connection; the
  // replies still waiting.
  std::vector<Reply> cancel() {
    std::lock_guard hold(lock);
    cancelled = true;
    release_body();
    for (curl_socket_t fd : sockets) ::shutdown(fd, SHUT_RDWR);
    std::vector<Reply> waiting;
    for (auto* reply : {&send_reply, &body_reply}) {
      if (*reply) waiting.push_back(std::move(**reply));
      reply->reset();
    }
    return waiting;
  }
};

// The page has not asked for the body in time: the request is cancelled and forgotten.
void expire_unread(const std::weak_ptr<Requests>& owner, std::uint64_t rid) {
  auto requests = owner.lock();
  if (!requests) return;
  std::shared_ptr<Fetch> request;
  {
    std::lock_guard hold(requests->lock);
    auto found = requests->by_rid.find(rid);
    if (found == requests->by_rid.end()) return;
    std::lock_guard hold_request(found->second->lock);
    if (found->second->body_reply) return;  // a read waits for the rest of the body
    request = std::move(found->second);
    requests->by_rid.erase(found);
  }
  for (Reply& waiting : request->cancel()) waiting.reject(std::string(texts::kCancelled));
}

void Fetch::start_unread_deadline() {
  auto requests = owner.lock();
  if (!requests) return;
  auto timer =
      std::make_shared<asio::steady_timer>(async_runtime().context(), requests->unread_deadline);
  timer->async_wait([timer, owner = owner, rid = rid](const asio::error_code& error) {
    if (!error) expire_unread(owner, rid);
  });
}

// The client for one request: the process's proxy, http and https only, redirects followed,
// every connection closed when the request ends (a connection kept for reuse would outlive it).
bool configure(Fetch& fetch, const std::string& url) {
  CURL* easy = fetch.easy;
  if (easy == nullptr) return false;
  const http_client::ProxySettings& proxy = http_client::proxy_snapshot();
  std::string via = url_scheme(url) == "https" ? proxy.https : proxy.http;
  std::string no_proxy = http_client::no_proxy_list();
  return curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_PROXY, via.c_str()) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str()) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, fetch.error) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Fetch::on_header) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_HEADERDATA, &fetch) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Fetch::on_body) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_WRITEDATA, &fetch) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Fetch::on_progress) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &fetch) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Fetch::open_socket) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &fetch) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Fetch::close_socket) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &fetch) == CURLE_OK;
}

// Method, headers and body. POST and a method of the page's own carry a body, empty when none
// is given (so the server sees its length); curl adds no content type and no "Expect".
void assemble(Fetch& fetch, const std::string& method, const HeaderList& headers,
              std::optional<std::string> body) {
  CURL* easy = fetch.easy;
  if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (method != "GET" && method != "POST") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (method == "HEAD") body.reset();
  if (method != "GET" && method != "HEAD" && !body) body.emplace();
  if (body) {
    // A GET with a body stays a GET.
    if (method == "GET") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "GET");
    fetch.request_body = std::move(*body);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(fetch.request_body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, fetch.request_body.c_str());
  }
  bool has_content_type = false;
  for (const auto& [name, value] : headers) {
    // "Name;" is how curl is told to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    fetch.header_list = curl_slist_append(fetch.header_list, line.c_str());
    if (ascii_lower(name) == "content-type") has_content_type = true;
  }
  if (!has_content_type) fetch.header_list = curl_slist_append(fetch.header_list, "Content-Type:");
  fetch.header_list = curl_slist_append(fetch.header_list, "Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, fetch.header_list);
}

// The argument `key` of the call, or nullopt after rejecting the call with the reason.
const Json* require(CommandCall& call, std::string_view key) {
  auto found = call.args.find(key);
  if (found == call.args.end()) {
    call.reply.reject(invalid_argument_text(call.name, key, texts::kKeyMissing));
    return nullptr;
  }
  return &*found;
}

std::optional<HeaderList> read_headers(CommandCall& call) {
  const Json* given = require(call, "headers");
  if (given == nullptr) return std::nullopt;
  auto refuse = [&](std::string reason) {
    call.reply.reject(invalid_argument_text(call.name, "headers", reason));
    return std::nullopt;
  };
  if (!given->is_array()) return refuse(std::string(texts::kHeadersNotPairs));
  HeaderList headers;
  for (const Json& pair : *given) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      return refuse(std::string(texts::kHeadersNotPairs));
    }
    std::string name = pair[0].get<std::string>();
    std::string value = pair[1].get<std::string>();
    if (!http_client::is_method_token(name)) {
      return refuse(std::string(texts::kInvalidHeaderName) + pair[0].dump());
    }
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return refuse(std::string(texts::kInvalidHeaderValue) + name);
    }
    headers.emplace_back(std::move(name), std::string(trim(value, kBlanksAndLineEnds)));
  }
  return headers;
}

void fetch(const std::shared_ptr<Requests>& requests, CommandCall& call, App& app) {
  std::optional<std::string> url = call.arg<std::string>("url");
  if (!url) return;
  std::optional<std::string> method = call.arg<std::string>("method");
  if (!method) return;
  if (!http_client::is_method_token(*method)) {
    call.reply.reject(invalid_argument_text(
        call.name, "method", std::string(texts::kInvalidMethod) + Json(*method).dump()));
    return;
  }
  std::optional<HeaderList> headers = read_headers(call);
  if (!headers) return;
  std::optional<std::string> body;
  if (auto given = call.args.find("body"); given != call.args.end() && !given->is_null()) {
    if (!given->is_string()) {
      call.reply.reject(invalid_argument_text(call.name, "body", texts::kBodyNotText));
      return;
    }
    body = given->get<std::string>();
  }
  if (auto refusal = url_refusal(*url)) {
    call.reply.reject(*refusal);
    return;
  }
  if (auto admitted = app.context().authority.check_url(kHttp, "fetch", *url); !admitted) {
    call.reply.reject(admitted.error());
    return;
  }
  auto request = std::make_shared<Fetch>(requests);
  if (!configure(*request, *url)) {
    call.reply.reject(std::string(texts::kClientFailed));
    return;
  }
  assemble(*request, *method, *headers, std::move(body));
  std::lock_guard hold(requests->lock);
  request->rid = requests->next_rid++;
  requests->by_rid.emplace(request->rid, request);
  call.reply.resolve({{"rid", request->rid}});
}

// The request that the call's `rid` names; the call is rejected when there is none.
std::shared_ptr<Fetch> find_request(Requests& requests, CommandCall& call, bool take = false) {
  std::optional<std::uint64_t> rid = call.arg<std::uint64_t>("rid");
  if (!rid) return nullptr;
  auto request = take ? requests.take(*rid) : requests.find(*rid);
  if (!request) call.reply.reject(std::string(texts::kNoRequest) + std::to_string(*rid));
  return request;
}

// The transfer has ended: answers what still waits; a read body means the request is done.
void finish(const std::shared_ptr<Requests>& requests, Fetch& request, CURLcode result) {
  std::optional<Reply> send;
  std::optional<Reply> read;
  Json head;
  std::string body;
  {
    std::lock_guard hold(request.lock);
    if (result != CURLE_OK) {
      bool reading_body = request.stage == Fetch::Stage::head_sent;
      request.failure = std::string(reading_body ? texts::kBodyFailed : texts::kRequestFailed) +
                        request.describe(result);
    } else if (request.send_reply) {
      head = request.head();  // a final head that ended without its blank line
    }
    request.stage = Fetch::Stage::done;
    std::swap(send, request.send_reply);
    std::swap(read, request.body_reply);
    if (read && !request.failure) body = request.decoded_body();
    if (read) request.release_body();
  }
  if (read) requests->take(request.rid);
  if (send) {
    if (request.failure)
      send->reject(*request.failure);
    else
      send->resolve(head);
    request.start_unread_deadline();
  }
  if (read) {
    if (request.failure)
      read->reject(*request.failure);
    else
      read->resolve(body);
  }
}

void fetch_send(const std::shared_ptr<Requests>& requests, CommandCall& call) {
  auto request = find_request(*requests, call);
  if (!request) return;
  {
    std::lock_guard hold(request->lock);
    if (request->stage != Fetch::Stage::prepared) {
      call.reply.reject(std::string(texts::kAlreadySent) + std::to_string(request->rid));
      return;
    }
    request->stage = Fetch::Stage::sending;
    request->send_reply = call.reply;
  }
  http_client::run_transfer(
      async_runtime().context(), request->easy,
      [requests, request](CURLcode result) { finish(requests, *request, result); });
}

void fetch_read_body(Requests& requests, CommandCall& call) {
  auto request = find_request(requests, call);
  if (!request) return;
  std::string body;
  std::optional<std::string> failure;
  {
    std::lock_guard hold(request->lock);
    switch (request->stage) {
      case Fetch::Stage::prepared:
        call.reply.reject(std::string(texts::kNotSent) + std::to_string(request->rid));
        return;
      case Fetch::Stage::sending:
      case Fetch::Stage::head_sent:
        if (request->body_reply) {
          call.reply.reject(std::string(texts::kAlreadyReading) + std::to_string(request->rid));
        } else {
          request->body_reply = call.reply;  // answered when the transfer ends
        }
        return;
      case Fetch::Stage::done:
        failure = request->failure;
        if (!failure) body = request->decoded_body();
        request->release_body();
        break;
    }
  }
  requests.take(request->rid);
  if (failure) {
    call.reply.reject(*failure);
  } else {
    call.reply.resolve(body);
  }
}

void fetch_cancel(Requests& requests, CommandCall& call) {
  auto request = find_request(requests, call, /*take=*/true);
  if (!request) return;
  for (Reply& waiting : request->cancel()) waiting.reject(std::string(texts::kCancelled));
  call.reply.resolve(nullptr);
}

}  // namespace

Http::Http(std::chrono::milliseconds unread_deadline)
    : requests_(std::make_shared<Requests>(unread_deadline)) {}
Http::~Http() = default;

std::size_t Http::body_bytes_held() const { return *requests_->body_bytes; }

std::string_view Http::name() const { return kHttp; }

void Http::handle(std::string_view operation, CommandCall& call, App& app) {
  if (operation == "fetch") {
    fetch(requests_, call, app);
  } else if (operation == "fetch_send") {
    fetch_send(requests_, call);
  } else if (operation == "fetch_read_body") {
    fetch_read_body(*requests_, call);
  } else if (operation == "fetch_cancel") {
    fetch_cancel(*requests_, call);
  } else {
    Facility::handle(operation, call, app);
  }
}

}  // namespace vantori::framework::facilities
