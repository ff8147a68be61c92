#include "radazaz/proxy_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "radazaz/pipe_pool.h"
#include "radazaz/proxy_server_texts.h"
#include "radazaz/request_head.h"

namespace vantori::radazaz {
namespace {

using asio::ip::tcp;

constexpr int kForbidden = 403;
constexpr int kHeadTimedOut = 408;
constexpr int kHeadTooLarge = 431;
constexpr int kBadGateway = 502;
constexpr int kServiceUnavailable = 503;

constexpr int kMovesPerTurn = 16;
// How long a client has from connecting to the end of its head; one that never finishes
// would hold its connection for good.
constexpr std::chrono::seconds kHeadDeadline{10};
// How long a client may go on sending after an error answer before it is cut off.
constexpr std::chrono::seconds kDrainTime{5};
constexpr std::size_t kDrainBufferSize = 16 * 1024;
// After running out of descriptors, wait this long before accepting again rather than spin.
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};

IpAddress to_ip_address(const asio::ip::address& address) {
  IpAddress result;
  parse_ip_address(address.to_string(), result);
  return result;
}

// The whole answer to a request that is not served.
std::string error_answer(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(texts::reason(status)) +
         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

}  // namespace

struct SessionShared {
  explicit SessionShared(std::shared_ptr<const AclRules> rules) : rules(std::move(rules)) {}
  std::shared_ptr<const AclRules> rules;
  std::size_t connections = 0;
  PipePool pipes;
};

namespace {

// One of the connections being served, counted for as long as it lasts.
class ConnectionSlot {
 public:
  explicit ConnectionSlot(std::shared_ptr<SessionShared> shared) : shared_(std::move(shared)) {
    ++shared_->connections;
  }
  ~ConnectionSlot() { --shared_->connections; }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  SessionShared& shared() const { return *shared_; }

 private:
  std::shared_ptr<SessionShared> shared_;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket client, std::shared_ptr<SessionShared> shared)
      : slot_(std::move(shared)),
        client_(std::move(client)),
        upstream_(client_.get_executor()),
        resolver_(client_.get_executor()),
        head_timer_(client_.get_executor()),
        drain_timer_(client_.get_executor()) {}

  void start() {
    head_timer_.expires_after(kHeadDeadline);
    head_timer_.async_wait([self = shared_from_this()](std::error_code error) {
      if (error || self->head_read_) return;
      std::error_code ignored;
      self->client_.cancel(ignored);
      self->reply_error(kHeadTimedOut);
    });
    asio::async_read_until(client_, asio::dynamic_buffer(head_, kMaxHeadSize), kHeadEnd,
                           [self = shared_from_this()](std::error_code error, std::size_t length) {
                             self->on_head(error, length);
                           });
  }

 private:
  // One way of the relay: what one socket receives goes to the other through a pipe, so the
  // bytes move inside the kernel and never through this process. The pipe is the pool's
  // whenever it is empty.
  struct Direction {
    Direction(tcp::socket& from, tcp::socket& to) : from(from), to(to) {}
    tcp::socket& from;
    tcp::socket& to;
    std::optional<Pipe> pipe;
    std::size_t in_pipe = 0;
  };

  void on_head(std::error_code error, std::size_t length) {
    if (error == asio::error::operation_aborted) return;  // the deadline has answered
    head_read_ = true;
    head_timer_.cancel();
    if (error == asio::error::not_found) return reply_error(kHeadTooLarge);
    if (error) return;  // the client left before it finished asking
    auto parsed = parse_request_head(std::string_view(head_).substr(0, length));
    if (auto* failure = std::get_if<RequestError>(&parsed)) return reply_error(failure->status);
    request_ = std::move(std::get<ProxyRequest>(parsed));
    head_.erase(0, length);  // what is left came after the head: the start of the stream

    const auto& destination = request_.destination;
    std::error_code not_literal;
    auto literal = asio::ip::make_address(destination.host, not_literal);
    if (!not_literal) return connect({tcp::endpoint(literal, destination.port)});
    resolver_.async_resolve(
        destination.host, std::to_string(destination.port), tcp::resolver::numeric_service,
        [self = shared_from_this()](std::error_code error, tcp::resolver::results_type results) {
          if (error || results.empty()) return self->reply_error(kBadGateway);
          std::vector<tcp::endpoint> endpoints;
          for (const auto& entry : results) endpoints.push_back(entry.endpoint());
          self->connect(std::move(endpoints));
        });
  }

  void connect(std::vector<tcp::endpoint> endpoints) {
    std::erase_if(endpoints, [this](const tcp::endpoint& endpoint) {
      return !slot_.shared().rules->allows(request_.destination.host,
                                           to_ip_address(endpoint.address()), endpoint.port());
    });
    if (endpoints.empty()) return reply_error(kForbidden);
    asio::async_connect(upstream_, endpoints,
                        [self = shared_from_this()](std::error_code error, const tcp::endpoint&) {
                          if (error) return self->reply_error(kBadGateway);
                          self->on_connected();
                        });
  }

  void on_connected() {
    std::error_code ignored;
    client_.set_option(tcp::no_delay(true), ignored);
    upstream_.set_option(tcp::no_delay(true), ignored);
    if (request_.kind == ProxyRequest::Kind::forward) {
      head_.insert(0, request_.upstream_head);
      return send_rest_upstream();
    }
    asio::async_write(client_, asio::buffer(texts::kTunnelEstablished),
                      [self = shared_from_this()](std::error_code error, std::size_t) {
                        if (error) return self->close();
                        self->send_rest_upstream();
                      });
  }

  void send_rest_upstream() {
    if (head_.empty()) return relay();
    asio::async_write(upstream_, asio::buffer(head_),
                      [self = shared_from_this()](std::error_code error, std::size_t) {
                        if (error) return self->close();
                        self->head_.clear();
                        self->head_.shrink_to_fit();
                        self->relay();
                      });
  }

  void relay() {
    to_upstream_ = std::make_unique<Direction>(client_, upstream_);
    to_client_ = std::make_unique<Direction>(upstream_, client_);
    std::error_code error;
    client_.native_non_blocking(true, error);
    if (!error) upstream_.native_non_blocking(true, error);
    if (error) return close();
    pump(*to_upstream_);
    pump(*to_client_);
  }

  // Moves what is ready and returns to the event loop to wait, or after a bounded number of
  // moves so that one busy connection does not hold up the others.
  void pump(Direction& direction) {
    constexpr unsigned kSpliceFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;
    for (int move = 0; move < kMovesPerTurn; ++move) {
      if (direction.in_pipe > 0) {
        ssize_t sent = ::splice(direction.pipe->read_end(), nullptr, direction.to.native_handle(),
                                nullptr, direction.in_pipe, kSpliceFlags);
        if (sent > 0) {
          direction.in_pipe -= static_cast<std::size_t>(sent);
          continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && errno == EAGAIN)
          return wait(direction, direction.to, tcp::socket::wait_write);
        return close();
      }
      // The pipe is empty here, so EAGAIN can only mean the socket has nothing yet.
      if (!direction.pipe && !(direction.pipe = slot_.shared().pipes.take())) return close();
      ssize_t received = ::splice(direction.from.native_handle(), nullptr,
                                  direction.pipe->write_end(), nullptr, kPipeSize, kSpliceFlags);
      if (received > 0) {
        direction.in_pipe = static_cast<std::size_t>(received);
        continue;
      }
      if (received < 0 && errno == EINTR) continue;
      give_back_pipe(direction);
      if (received == 0) {
        // Pass the half-close on; the other way may still be sending.
        std::error_code ignored;
        direction.to.shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      if (errno == EAGAIN) return wait(direction, direction.from, tcp::socket::wait_read);
      return close();
    }
    asio::post(client_.get_executor(),
               [self = shared_from_this(), &direction] { self->pump(direction); });
  }

  // Called with the pipe empty: a direction waiting for bytes holds none.
  void give_back_pipe(Direction& direction) {
    slot_.shared().pipes.give_back(std::move(*direction.pipe));
    direction.pipe.reset();
  }

  void wait(Direction& direction, tcp::socket& socket, tcp::socket::wait_type type) {
    socket.async_wait(type, [self = shared_from_this(), &direction](std::error_code error) {
      if (error) return self->close();
      self->pump(direction);
    });
  }

  void reply_error(int status) {
    auto reply = std::make_shared<std::string>(error_answer(status));
    asio::async_write(client_, asio::buffer(*reply),
                      [self = shared_from_this(), reply](std::error_code error, std::size_t) {
                        if (error) return self->close();
                        std::error_code ignored;
                        self->client_.shutdown(tcp::socket::shutdown_send, ignored);
                        self->drain_timer_.expires_after(kDrainTime);
                        self->drain_timer_.async_wait([self](std::error_code error) {
                          if (!error) self->close();
                        });
                        self->drain();
                      });
  }

  // Reads what the client still sends after an error answer, so that closing does not reset
  // the connection before the client has read the answer.
  void drain() {
    head_.resize(kDrainBufferSize);
    client_.async_read_some(asio::buffer(head_),
                            [self = shared_from_this()](std::error_code error, std::size_t) {
                              if (error) {
                                self->drain_timer_.cancel();
                                return self->close();
                              }
                              self->drain();
                            });
  }

  void close() {
    std::error_code ignored;
    client_.close(ignored);
    upstream_.close(ignored);
  }

  ConnectionSlot slot_;
  tcp::socket client_;
  tcp::socket upstream_;
  tcp::resolver resolver_;
  asio::steady_timer head_timer_;
  asio::steady_timer drain_timer_;
  std::string head_;
  bool head_read_ = false;
  ProxyRequest request_;
  std::unique_ptr<Direction> to_upstream_;
  std::unique_ptr<Direction> to_client_;
};

}  // namespace

ProxyServer::ProxyServer(asio::io_context& io, std::shared_ptr<const AclRules> rules,
                         std::size_t max_connections)
    : acceptor_(io),
      retry_timer_(io),
      max_connections_(max_connections),
      shared_(std::make_shared<SessionShared>(std::move(rules))) {}

std::error_code ProxyServer::listen(const tcp::endpoint& endpoint) {
  std::error_code error;
  acceptor_.open(endpoint.protocol(), error);
  // Lets a restart reuse a port whose old connections linger; a port somebody listens on
  // still refuses the bind.
  if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor_.bind(endpoint, error);
  if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    std::error_code ignored;
    acceptor_.close(ignored);
  }
  return error;
}

tcp::endpoint ProxyServer::local_endpoint() const { return acceptor_.local_endpoint(); }

void ProxyServer::start() { accept(); }

void ProxyServer::stop() {
  std::error_code ignored;
  acceptor_.close(ignored);
  retry_timer_.cancel();
}

// Says why in the few bytes that a fresh connection's send buffer always takes, and lets go.
void ProxyServer::refuse(tcp::socket& socket) {
  static const std::string answer = error_answer(kServiceUnavailable);
  std::error_code ignored;
  socket.non_blocking(true, ignored);
  socket.send(asio::buffer(answer), 0, ignored);
  socket.close(ignored);
}

void ProxyServer::accept() {
  acceptor_.async_accept([this](std::error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (!error && shared_->connections >= max_connections_) {
      refuse(socket);
      return accept();
    }
    if (!error) {
      std::make_shared<Session>(std::move(socket), shared_)->start();
      return accept();
    }
    retry_timer_.expires_after(kAcceptRetryDelay);
    retry_timer_.async_wait([this](std::error_code error) {
      if (!error) accept();
    });
  });
}

}  // namespace vantori::radazaz
