/*
 * Checks that a UDP datagram can be sent to a host and port, answering once through a callback. A
 * UdpCheck is kept alive by the shared_from_this captures in each pending handler and runs every
 * step on one strand. It opens and binds an ephemeral IPv4 socket, takes the host as an address
 * literal or resolves it, connects to the first endpoint that accepts, then sends "ping" against a
 * 5-second deadline. finish consumes the callback, so whichever of the send and the deadline
 * arrives second does nothing.
 */
#include "main/udp_check.h"

#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <memory>

namespace vantori {
namespace {

using asio::ip::udp;
using Outcome = Result<bool>;

constexpr auto kSendDeadline = std::chrono::seconds(5);
constexpr std::string_view kPing = "ping";

class UdpCheck : public std::enable_shared_from_this<UdpCheck> {
 public:
  UdpCheck(asio::io_context& context, std::function<void(Outcome)> done)
      : strand_(asio::make_strand(context)),
        socket_(strand_),
        resolver_(strand_),
        deadline_(strand_),
        done_(std::move(done)) {}

  void begin(std::string host, std::uint16_t port) {
    // Posting moves start onto the strand, so it never runs concurrently with the handlers that
    // follow.
    asio::post(strand_, [self = shared_from_this(), host = std::move(host), port]() mutable {
      self->start(std::move(host), port);
    });
  }

 private:
  void start(std::string host, std::uint16_t port) {
    asio::error_code error;
    socket_.open(udp::v4(), error);
    if (!error) socket_.bind(udp::endpoint(udp::v4(), 0), error);
    if (error) return finish(failure(error.message()));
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

  // Connecting a UDP socket only fixes its peer: the first address that takes is used.
  void connect(const std::vector<udp::endpoint>& endpoints) {
    if (endpoints.empty()) return finish(failure(std::string(kNoAddress)));
    asio::error_code error;
    for (const auto& endpoint : endpoints) {
      // The error is cleared for each try, so the message reported after the loop is the last
      // endpoint's failure.
      error = {};
      socket_.connect(endpoint, error);
      if (!error) return send();
    }
    finish(failure(error.message()));
  }

  void send() {
    deadline_.expires_after(kSendDeadline);
    deadline_.async_wait([self = shared_from_this()](const asio::error_code& error) {
      // The wait cancelled by finish reports an error and is ignored, so only a real expiry
      // answers Timeout.
      if (!error) self->finish(failure(std::string(kUdpCheckTimeout)));
    });
    socket_.async_send(
        asio::buffer(kPing.data(), kPing.size()),
        [self = shared_from_this()](const asio::error_code& error, std::size_t sent) {
          // A send that completes with zero bytes counts as false rather than a failure.
          self->finish(!error && sent > 0);
        });
  }

  void finish(Outcome outcome) {
    if (!done_) return;  // the send and the deadline race; the first one answers
    auto done = std::move(done_);
    done_ = nullptr;
    deadline_.cancel();
    asio::error_code ignored;
    socket_.close(ignored);
    done(std::move(outcome));
  }

  asio::strand<asio::io_context::executor_type> strand_;
  udp::socket socket_;
  udp::resolver resolver_;
  asio::steady_timer deadline_;
  std::function<void(Outcome)> done_;
};

}  // namespace

void udp_check(asio::io_context& context, std::string host, std::uint16_t port,
               std::function<void(Outcome)> done) {
  std::make_shared<UdpCheck>(context, std::move(done))->begin(std::move(host), port);
}

}  // namespace vantori
