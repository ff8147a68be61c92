#pragma once

#include <asio.hpp>
#include <memory>
#include <system_error>

#include "radazaz/acl_rules.h"

// The local proxy: accepts clients on one address and serves each CONNECT and plain HTTP
// request by connecting straight to its destination. Everything runs on the io_context it is
// given; one thread drives all connections.
namespace vantori::radazaz {

class ProxyServer {
 public:
  ProxyServer(asio::io_context& io, std::shared_ptr<const AclRules> rules);

  // Opens, binds and listens; the error when the address cannot be used.
  std::error_code listen(const asio::ip::tcp::endpoint& endpoint);
  asio::ip::tcp::endpoint local_endpoint() const;

  void start();
  void stop();

 private:
  void accept();

  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer retry_timer_;
  std::shared_ptr<const AclRules> rules_;
};

}  // namespace vantori::radazaz
