#include "framework/facilities/http_fetch.h"

#include <algorithm>
#include <array>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "framework/facilities/facilities.h"
#include "framework/facilities/http_fetch_texts.h"
#include "framework/runtime.h"
#include "http_client/web_address.h"
#include "http_client/web_request.h"
#include "result/result.h"
#include "text/ascii.h"
#include "text/charset.h"
#include "text/utf8.h"

namespace vantori::framework {
namespace facilities {

// The headers of a page's request: [name, value] pairs, in their order.
struct PageHeaders {
  http_client::HeaderLines lines;
};

}  // namespace facilities

template <>
struct ArgumentReader<facilities::PageHeaders> {
  // A header's name must be a token and its value hold no line break, so that nothing the page
  // gives can end the request head early.
  static Result<facilities::PageHeaders> read(const Json& given) {
    namespace texts = facilities::texts;
    if (!given.is_array()) return failure(std::string(texts::kHeadersNotPairs));
    facilities::PageHeaders headers;
    for (const Json& pair : given) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return failure(std::string(texts::kHeadersNotPairs));
      }
      std::string name = pair[0].get<std::string>();
      std::string value = pair[1].get<std::string>();
      if (!http_client::is_method_token(name)) {
        return failure(std::string(texts::kInvalidHeaderName) + pair[0].dump());
      }
      if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        return failure(std::string(texts::kInvalidHeaderValue) + name);
      }
      headers.lines.emplace_back(std::move(name),
                                 std::string(text::trim(value, text::kBlanksAndLineEnds)));
    }
    return headers;
  }
};

namespace facilities {
namespace {

using http_client::ResponseHead;
using text::ascii_lower;
using text::kBlanksAndLineEnds;
using text::trim;

// A client that cannot be set up says so in the client's own words alone.
constexpr http_client::FailureWords kFetchWords{"", texts::kRequestFailed, texts::kBodyFailed};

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
  bool well_formed =
      text::is_ascii_alpha(scheme[0]) && std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return text::is_ascii_alnum(c) || c == '+' || c == '-' || c == '.';
      });
  if (!well_formed) return std::nullopt;
  return ascii_lower(scheme);
}

// The address as it will be fetched, or why it may not be.
Result<http_client::WebAddress> fetchable_address(const std::string& url) {
  std::optional<std::string> scheme = url_scheme(url);
  if (!scheme) return failure(std::string(texts::kInvalidUrl) + url);
  if (*scheme != "http" && *scheme != "https") {
    return failure(std::string(texts::kOutsideScope) + url);
  }
  Result<http_client::WebAddress> address =
      http_client::read_web_address(url, http_client::Schemes::web);
  if (!address) {
    return failure(std::string(texts::kInvalidUrl) + url + " (" + address.error() + ")");
  }
  return address;
}

// POST and a method of the page's own carry content, empty when none is given (so the server
// sees its length); a GET carries what it is given, a HEAD nothing.
std::optional<std::string> request_content(const std::string& method,
                                           std::optional<std::string> body) {
  if (method == "HEAD") return std::nullopt;
  if (!body && method != "GET") return std::string();
  return body;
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

// One request from `fetch` until it is read or cancelled. The request's callbacks run on a
// runtime thread, the page's operations on the window's; `lock` guards everything below it.
struct Fetch {
  enum class Stage { prepared, sending, head_sent, done };

  Fetch(const std::shared_ptr<Requests>& requests, http_client::Hop hop)
      : owner(requests), body_bytes(requests->body_bytes), first(std::move(hop)) {}

  std::weak_ptr<Requests> owner;
  std::shared_ptr<std::atomic<std::size_t>> body_bytes;
  std::uint64_t rid = 0;
  http_client::Hop first;  // as the page asked for it
  const std::shared_ptr<http_client::RequestStop> stop =
      std::make_shared<http_client::RequestStop>();

  std::mutex lock;
  Stage stage = Stage::prepared;
  std::optional<Reply> send_reply;
  std::optional<Reply> body_reply;
  std::optional<std::string> content_type;
  std::string body;
  std::optional<std::string> failure;  // once done, when the request failed

  ~Fetch() { release_body(); }

  // Lets go of the response body; the caller holds `lock` or is the last owner.
  void release_body() {
    *body_bytes -= body.size();
    std::string().swap(body);
  }

  Json head_json(const ResponseHead& head) const {
    Json pairs = Json::array();
    for (const auto& [name, value] : head.lines) {
      pairs.push_back(
          Json::array({latin1_text(trim(name, kBlanksAndLineEnds)), latin1_text(value)}));
    }
    return {{"status", head.status},
            {"statusText", latin1_text(head.reason)},
            {"url", head.url},
            {"headers", std::move(pairs)},
            {"rid", rid}};
  }

  std::string decoded_body() const {
    return text::decode_body(body, text::charset_label(content_type));
  }

  // The final head has arrived: the waiting send is answered with it.
  void take_head(const ResponseHead& head) {
    std::optional<Reply> answer;
    Json answered_head;
    {
      std::lock_guard hold(lock);
      stage = Stage::head_sent;
      content_type = head.content_type;
      answered_head = head_json(head);
      std::swap(answer, send_reply);
    }
    if (answer) {
      answer->resolve(answered_head);
      start_unread_deadline();
    }
  }

  void take_body(std::string_view piece) {
    std::lock_guard hold(lock);
    if (stop->stopped()) return;  // cancelled: its body is let go of
    body.append(piece);
    *body_bytes += piece.size();
  }

  // From the send's answer on, the page has the deadline to ask for the body.
  void start_unread_deadline();

  // Stops the request, lets go of its body and cuts its connections; the replies still
  // waiting.
  std::vector<Reply> cancel() {
    std::lock_guard hold(lock);
    stop->stop();
    release_body();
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
  std::optional<PageHeaders> headers = call.arg<PageHeaders>("headers");
  if (!headers) return;
  auto body = call.arg<std::optional<std::string>>("body");
  if (!body) return;
  Result<http_client::WebAddress> address = fetchable_address(*url);
  if (!address) {
    call.reply.reject(address.error());
    return;
  }
  if (auto admitted = app.context().authority.check_url(kHttp, "fetch", *url); !admitted) {
    call.reply.reject(admitted.error());
    return;
  }
  auto request = std::make_shared<Fetch>(
      requests, http_client::Hop{std::move(address).value(), *method, std::move(headers->lines),
                                 request_content(*method, std::move(*body))});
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

// The request has ended, its head answered already when it succeeded: answers what still
// waits; a read body means the request is done. A failed request's body is let go of at once.
void finish(const std::shared_ptr<Requests>& requests, Fetch& request,
            Result<ResponseHead> outcome) {
  std::optional<Reply> send;
  std::optional<Reply> read;
  std::string body;
  {
    std::lock_guard hold(request.lock);
    if (!outcome) request.failure = std::move(outcome).error();
    request.stage = Fetch::Stage::done;
    std::swap(send, request.send_reply);
    std::swap(read, request.body_reply);
    if (read && !request.failure) body = request.decoded_body();
    if (read || request.failure) request.release_body();
  }
  if (read) requests->take(request.rid);
  if (send && request.failure) {
    send->reject(*request.failure);
    request.start_unread_deadline();
  }
  if (read) {
    if (request.failure)
      read->reject(*request.failure);
    else
      read->resolve(body);
  }
}

void fetch_send(const std::shared_ptr<Requests>& requests, CommandCall& call, App&) {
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
  // The page's requests have no time limit of their own.
  http_client::WebRequest sent{
      .first = request->first,
      .deadline = std::nullopt,
      .words = kFetchWords,
      .on_head = [request](const ResponseHead& head) { request->take_head(head); },
      .on_body = [request](std::string_view piece) { request->take_body(piece); },
      .stop = request->stop,
  };
  http_client::run_request(async_runtime().context(), std::move(sent),
                           [requests, request](Result<ResponseHead> outcome) {
                             finish(requests, *request, std::move(outcome));
                           });
}

void fetch_read_body(const std::shared_ptr<Requests>& requests, CommandCall& call, App&) {
  auto request = find_request(*requests, call);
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
  requests->take(request->rid);
  if (failure) {
    call.reply.reject(*failure);
  } else {
    call.reply.resolve(body);
  }
}

void fetch_cancel(const std::shared_ptr<Requests>& requests, CommandCall& call, App&) {
  auto request = find_request(*requests, call, /*take=*/true);
  if (!request) return;
  for (Reply& waiting : request->cancel()) waiting.reject(std::string(texts::kCancelled));
  call.reply.resolve(nullptr);
}

constexpr std::array<Operation<void (*)(const std::shared_ptr<Requests>&, CommandCall&, App&)>, 4>
    kOperations{{
        {"fetch", &fetch},
        {"fetch_send", &fetch_send},
        {"fetch_read_body", &fetch_read_body},
        {"fetch_cancel", &fetch_cancel},
    }};

}  // namespace

Http::Http(std::chrono::milliseconds unread_deadline)
    : requests_(std::make_shared<Requests>(unread_deadline)) {}
Http::~Http() = default;

std::size_t Http::body_bytes_held() const { return *requests_->body_bytes; }

std::string_view Http::name() const { return kHttp; }

void Http::handle(std::string_view operation, CommandCall& call, App& app) {
  serve_operation(kOperations, operation, call, app, requests_);
}

}  // namespace facilities
}  // namespace vantori::framework
