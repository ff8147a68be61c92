// The local port probe on Linux: a TCP socket bound and listening on the loopback address, closed
// at once.
#include "main/port_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantori {
namespace {

constexpr int kProbeBacklog = 128;

}  // namespace

bool can_listen_on(std::uint16_t port) {
  int socket_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool listening = ::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                   ::listen(socket_fd, kProbeBacklog) == 0;
  ::close(socket_fd);
  return listening;
}

}  // namespace vantori
