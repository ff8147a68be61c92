#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantori::testing {

// What the loopback server received: the request line, the raw head and the body.
struct ReceivedRequest {
  std::string method;
  std::string target;
  std::string head;  // header lines as received, CRLF-separated
  std::string body;
};

// A tiny HTTP/1.1 server on 127.0.0.1 for tests. The handler gets each request and returns
// the raw bytes to answer with (status line, headers and body); it may also sleep or return
// nothing to keep the connection silent. Each connection is served on its own thread and
// closed after one answer; the server waits for them all when it goes.
class LoopbackServer {
 public:
  using Handler = std::function<std::string(const ReceivedRequest&)>;

  // `linger` keeps each connection open that long after its answer has been sent.
  explicit LoopbackServer(Handler handler, std::chrono::seconds linger = std::chrono::seconds(0));
  ~LoopbackServer();

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;

  // Builds a complete answer with a content-length header.
  static std::string answer(int status, const std::string& headers, const std::string& body);

 private:
  void serve(int connection);

  Handler handler_;
  std::chrono::seconds linger_;
  int listener_;
  std::uint16_t port_;
  std::thread acceptor_;
  std::mutex connections_lock_;
  std::vector<std::thread> connections_;
};

// How a standard client follows a redirect of a request with content, which the relay and the
// page's fetches share: 303, and 301 or 302 after a POST, continue as a GET without content;
// the rest keep method and content.
struct RedirectRule {
  const char* method;
  int status;
  const char* method_after;
  bool keeps_content;
};
inline constexpr RedirectRule kRedirectRules[] = {
    {"POST", 303, "GET", false}, {"PUT", 303, "GET", false},      {"POST", 301, "GET", false},
    {"POST", 302, "GET", false}, {"POST", 307, "POST", true},     {"POST", 308, "POST", true},
    {"PUT", 302, "PUT", true},   {"DELETE", 301, "DELETE", true},
};

// A site that redirects every request to https://service.invalid/x, and an https proxy that
// notes whether that redirect's tunnel reached it (and then refuses it): for checking that a
// redirect goes through the proxy of its own scheme. The caller points HTTPS_PROXY at
// `https_proxy`.
struct CrossSchemeRedirect {
  CrossSchemeRedirect();

  std::atomic<bool> tunnelled = false;
  LoopbackServer https_proxy;
  LoopbackServer site;
};

}  // namespace vantori::testing
