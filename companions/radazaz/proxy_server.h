#pragma once

#include <asio.hpp>
#include <memory>
#include <system_error>

#include "radazaz/acl_rules.h"

// The local proxy: accepts clients on one address and serves each CONNECT and plain HTTP
// request by connecting straight to its destination. Everything runs on the io_context it is
// given; one thread drives all connections. Beyond `max_connections` at once, a new client is
// answered "503 Service Unavailable" and let go at once.
namespace vantori::radazaz {

struct SessionShared;  // what the sessions share with the server, and may outlive it with

class ProxyServer {
 public:
  ProxyServer(asio::io_context& io, std::shared_ptr<const AclRules> rules,
              std::size_t max_connections);

  // Opens, binds and listens; the error when the address cannot be used.
  std::error_code listen(const asio::ip::tcp::endpoint& endpoint);
  asio::ip::tcp::endpoint local_endpoint() const;

  void start();
  void stop();

 private:
  void accept();
  static void refuse(asio::ip::tcp::socket& socket);

  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer retry_timer_;
  std::size_t max_connections_;
  std::shared_ptr<SessionShared> shared_;
};

}  // namespace vantori::radazaz
