#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

namespace vantori::testing {
namespace {

// Reads until the blank line that ends the head, then keeps reading until the body holds
// Content-Length bytes. Returns false if the peer closes or recv fails first. Bytes past the head
// that arrive in the same recv go into the body.
bool read_request(int connection, ReceivedRequest& request) {
  std::string data;
  char buffer[4096];
  std::size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    data.append(buffer, got);
  }
  std::string head = data.substr(0, head_end);
  std::istringstream line(head.substr(0, head.find("\r\n")));
  // The first two words of the request line become method and target; the version is ignored.
  line >> request.method >> request.target;
  request.head = head.substr(head.find("\r\n") + 2);
  std::size_t length = 0;
  std::istringstream headers(request.head);
  for (std::string header; std::getline(headers, header);) {
    // Only these two exact spellings of the name are recognised. 15 is the length of
    // "Content-Length:", and stoul skips the space before the value.
    if (header.rfind("Content-Length:", 0) == 0 || header.rfind("content-length:", 0) == 0) {
      length = std::stoul(header.substr(15));
    }
  }
  request.body = data.substr(head_end + 4);
  // Without a Content-Length, length stays 0 and the body is whatever arrived along with the head.
  while (request.body.size() < length) {
    ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    request.body.append(buffer, got);
  }
  return true;
}

}  // namespace

LoopbackServer::LoopbackServer(Handler handler, std::chrono::seconds linger)
    : handler_(std::move(handler)), linger_(linger) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zero-initialising leaves sin_port at 0, so bind takes an ephemeral port, which getsockname
  // reads back below.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener_, 1024);
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] {
    while (true) {
      int connection = ::accept(listener_, nullptr, nullptr);
      // accept fails once the destructor has shut down and closed the listener, and that ends this
      // thread.
      if (connection < 0) return;
      std::lock_guard lock(connections_lock_);
      connections_.emplace_back([this, connection] { serve(connection); });
    }
  });
}

LoopbackServer::~LoopbackServer() {
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  // The acceptor is joined first, so no thread is added to connections_ while they are being
  // joined.
  acceptor_.join();
  for (auto& connection : connections_) connection.join();
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string LoopbackServer::answer(int status, const std::string& headers,
                                   const std::string& body) {
  // The reason phrase is always "X". Content-Length comes from body and the connection is marked
  // to close, so headers must carry neither. For example, answer(404, "", "no") gives "HTTP/1.1
  // 404 X\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno".
  return "HTTP/1.1 " + std::to_string(status) + " X\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

void LoopbackServer::serve(int connection) {
  ReceivedRequest request;
  if (read_request(connection, request)) {
    // An empty reply sends nothing, so the client sees the connection close without an answer.
    std::string reply = handler_(request);
    for (std::size_t sent = 0; sent < reply.size();) {
      // MSG_NOSIGNAL keeps a client that has gone away from raising SIGPIPE; a failed send ends
      // the reply.
      ssize_t wrote = ::send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (wrote <= 0) break;
      sent += wrote;
    }
  }
  // The linger happens even when the request could not be read.
  std::this_thread::sleep_for(linger_);
  ::close(connection);
}

CrossSchemeRedirect::CrossSchemeRedirect()
    : https_proxy([this](const ReceivedRequest& request) {
        // The proxy records whether this tunnel was a CONNECT to the redirect's https host, then
        // refuses it and every other tunnel with 502.
        tunnelled = request.method == "CONNECT" && request.target == "service.invalid:443";
        return std::string("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      }),
      site([](const ReceivedRequest&) {
        return LoopbackServer::answer(302, "Location: https://service.invalid/x\r\n", "");
      }) {}

}  // namespace vantori::testing
