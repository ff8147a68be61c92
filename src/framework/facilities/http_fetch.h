#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "framework/facility.h"
#include "framework/peer.h"

// HTTP requests that the page makes itself, in four steps ("plugin:http|<operation>"):
//   fetch {url, method, headers: [[name, value]], body: text | null} -> {rid}
//       prepares a request without sending it. Only http and https addresses are fetched:
//       any other scheme is refused here too, whatever the permission scope admits.
//   fetch_send {rid} -> {status, statusText, url, headers: [[name, value]], rid}
//       sends it and answers once the head of the final response has arrived. Redirects are
//       followed as the HTTP relay follows them (to http and https only, at most 10 requests
//       in all; a 303, and a 301 or 302 after a POST, go on as a GET without content); `url`
//       is the final address, `statusText` the reason phrase as received ("" over HTTP/2),
//       header names are in lower case and in the order received, a repeated header comes
//       once per line.
//   fetch_read_body {rid} -> text
//       the whole body, decoded by the charset its content type declares (UTF-8 when none);
//       the request is forgotten afterwards. A body beyond the relay's cap fails its reading.
//   fetch_cancel {rid} -> null
//       stops the request and forgets it; a send or read still waiting is rejected with
//       "the request was cancelled".
// Requests go through the system proxy as the relays' do, each redirect through the proxy of
// its own scheme, and have no time limit of their own.
// A response body is let go of as soon as it has been read or its request cancelled; a request
// whose body has not been asked for within the unread deadline of the send's answer is
// cancelled and forgotten, so that no body is held for the whole run.
namespace vantori::framework::facilities {

inline constexpr std::chrono::milliseconds kUnreadDeadline = std::chrono::seconds(60);

class Http : public Facility {
 public:
  explicit Http(std::chrono::milliseconds unread_deadline = kUnreadDeadline);
  ~Http() override;

  std::string_view name() const override;
  // On the main thread; the transfers run on the runtime and answer from there.
  void handle(std::string_view operation, CommandCall& call, App& app) override;

  struct Requests;

 private:
  template <class>
  friend struct testing::Peer;
  // The bytes of response bodies that requests hold now, those being cancelled included.
  std::size_t body_bytes_held() const;

  std::shared_ptr<Requests> requests_;
};

}  // namespace vantori::framework::facilities
