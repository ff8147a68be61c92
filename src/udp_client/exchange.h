#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <functional>
#include <memory>
#include <utility>

namespace vantori::udp_client {

// What every UDP exchange here shares: a socket on a strand of the context, bound to any IPv4
// address and port; a deadline; and one outcome, given by whichever of the work and the
// deadline comes first, after which the socket is closed. `Derived` does the work.
template <class Derived, class Outcome>
class Exchange : public std::enable_shared_from_this<Derived> {
 public:
  Exchange(asio::io_context& context, std::function<void(Outcome)> done)
      : strand_(asio::make_strand(context)),
        socket_(strand_),
        deadline_(strand_),
        done_(std::move(done)) {}

  // Runs `work` with the exchange on its strand.
  template <class Work>
  void begin(Work work) {
    asio::post(strand_, [self = this->shared_from_this(), work = std::move(work)]() mutable {
      work(*self);
    });
  }

 protected:
  // Opens the socket and binds it to any IPv4 address; the system's error, if any.
  asio::error_code open_bound() {
    asio::error_code error;
    socket_.open(asio::ip::udp::v4(), error);
    if (!error) socket_.bind(asio::ip::udp::endpoint(asio::ip::udp::v4(), 0), error);
    return error;
  }

  // From now on the exchange ends with `expired` once `after` has passed.
  template <class Duration>
  void start_deadline(Duration after, Outcome expired) {
    deadline_.expires_after(after);
    deadline_.async_wait([self = this->shared_from_this(),
                          expired = std::move(expired)](const asio::error_code& error) mutable {
      if (!error) self->finish(std::move(expired));
    });
  }

  // The first outcome answers; any later one (the work and the deadline race) is dropped.
  void finish(Outcome outcome) {
    if (!done_) return;
    auto done = std::move(done_);
    done_ = nullptr;
    deadline_.cancel();
    asio::error_code ignored;
    socket_.close(ignored);
    done(std::move(outcome));
  }

  asio::strand<asio::io_context::executor_type> strand_;
  asio::ip::udp::socket socket_;

 private:
  asio::steady_timer deadline_;
  std::function<void(Outcome)> done_;
};

}  // namespace vantori::udp_client
