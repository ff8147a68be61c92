#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Destination servers on loopback for the proxy tests: plain HTTP and HTTPS.
namespace vantori::companions::testing {

struct SeenRequest {
  std::string head;
  std::string body;
};

// Answers every request with "200 OK" and `body`, one connection at a time, and remembers
// what it was asked.
class Origin {
 public:
  // With `tls`, the server speaks HTTPS with a fresh self-signed certificate for 127.0.0.1.
  Origin(std::string body, bool tls = false);
  ~Origin();
  Origin(const Origin&) = delete;
  Origin& operator=(const Origin&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& certificate_pem() const { return certificate_pem_; }
  std::vector<SeenRequest> requests() const;

 private:
  void serve();
  void handle(int fd);

  std::string body_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  SSL_CTX* tls_ = nullptr;
  std::string certificate_pem_;
  mutable std::mutex mutex_;
  std::vector<SeenRequest> requests_;
  std::thread thread_;
};

// A port on loopback that nobody listens on, at least for a moment.
std::uint16_t unused_port();

// Opens a socket listening on 127.0.0.1 (port 0: any); the descriptor.
int listen_on_loopback(std::uint16_t port, std::uint16_t* bound_port);

struct FetchResult {
  long status = 0;
  long connect_status = 0;  // the proxy's answer to CONNECT, when there was one
  std::string body;
  std::string error;  // empty when the transfer worked
};

struct Fetch {
  Fetch(std::string url, std::string proxy, std::string ca_pem = {}, std::string post_body = {})
      : url(std::move(url)),
        proxy(std::move(proxy)),
        ca_pem(std::move(ca_pem)),
        post_body(std::move(post_body)) {}

  std::string url;
  std::string proxy;      // "http://127.0.0.1:PORT"
  std::string ca_pem;     // trust this certificate
  std::string post_body;  // non-empty: a POST with this body
};

FetchResult fetch(const Fetch& request);

// A blocking socket connected to 127.0.0.1:`port` (-1 when refused), with a receive time-out
// so that a broken test fails instead of hanging.
int connect_to_loopback(std::uint16_t port);

// What comes back on `fd` until the server closes (or the receive time-out passes).
std::string receive_until_closed(int fd);

// Sends `request` to 127.0.0.1:`port` on a fresh connection and returns what comes back until
// the server closes.
std::string send_and_receive(std::uint16_t port, const std::string& request);

}  // namespace vantori::companions::testing
