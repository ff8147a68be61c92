/*
 * Implements udp_check as one CheckExchange, kept alive by the shared pointers its handlers
 * capture. start runs on the strand: it opens and binds the socket, then takes the host as an IP
 * literal or resolves it. connect picks the first endpoint that connects. send starts the 5-second
 * deadline and sends the ping datagram. Each failing step calls finish, and only the first call of
 * finish reaches the caller.
 */
#include "udp_client/udp_check.h"

#include <memory>
#include <vector>

#include "udp_client/exchange.h"
#include "udp_client/udp_client_texts.h"

namespace vantori::udp_client {
namespace {

using asio::ip::udp;

constexpr auto kSendDeadline = std::chrono::seconds(5);
constexpr std::string_view kPing = "ping";

class CheckExchange : public Exchange<CheckExchange, UdpCheckOutcome> {
 public:
  using Exchange::Exchange;

  void start(const std::string& host, std::uint16_t port) {
    asio::error_code error = open_bound();
    if (error) return finish(failure(error.message()));
    // A literal address needs no lookup; any other host is resolved with the port given as the
    // service.
    asio::ip::address literal = asio::ip::make_address(host, error);
    if (!error) return connect({udp::endpoint(literal, port)});
    resolver_.async_resolve(host, std::to_string(port),
                            [self = shared_from_this()](const asio::error_code& error,
                                                        udp::resolver::results_type results) {
                              if (error) return self->finish(failure(error.message()));
                              std::vector<udp::endpoint> endpoints;
                              for (const auto& entry : results)
                                endpoints.push_back(entry.endpoint());
                              self->connect(endpoints);
                            });
  }

 private:
  // Connecting a UDP socket only fixes its peer: the first address that takes is used.
  void connect(const std::vector<udp::endpoint>& endpoints) {
    if (endpoints.empty()) return finish(failure(std::string(texts::kNoAddress)));
    asio::error_code error;
    for (const auto& endpoint : endpoints) {
      error = {};
      socket_.connect(endpoint, error);
      if (!error) return send();
    }
    // When every endpoint is refused, the error of the last one is reported.
    finish(failure(error.message()));
  }

  void send() {
    // The deadline covers only the send, not the resolve before it.
    start_deadline(kSendDeadline, failure(std::string(texts::kUdpCheckTimeout)));
    socket_.async_send(
        asio::buffer(kPing.data(), kPing.size()),
        [self = shared_from_this()](const asio::error_code& error, std::size_t sent) {
          // A completed send reports true; a send error reports false rather than a failure.
          self->finish(!error && sent > 0);
        });
  }

  udp::resolver resolver_{strand_};
};

}  // namespace

void udp_check(asio::io_context& context, std::string host, std::uint16_t port,
               std::function<void(UdpCheckOutcome)> done) {
  std::make_shared<CheckExchange>(context, std::move(done))
      ->begin(
          [host = std::move(host), port](CheckExchange& exchange) { exchange.start(host, port); });
}

}  // namespace vantori::udp_client
