// The sockets of a request's connections on Linux: plain descriptors, closed on exec.
#include "http_client/connection_socket.h"

#include <sys/socket.h>
#include <unistd.h>

namespace vantori::http_client {

curl_socket_t open_connection_socket(const curl_sockaddr& address) {
  return ::socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol);
}

void cut_connection(curl_socket_t socket) { ::shutdown(socket, SHUT_RDWR); }

int close_connection_socket(curl_socket_t socket) { return ::close(socket); }

}  // namespace vantori::http_client
