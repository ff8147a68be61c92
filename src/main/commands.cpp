#include "main/commands.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/fatal_fault.h"

namespace vantori {
namespace {

constexpr int kProbeBacklog = 128;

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

}  // namespace

void safe_quit() {
  std::fflush(nullptr);
  std::_Exit(EXIT_SUCCESS);  // at once: nothing is cleaned up, no answer is sent
}

std::string get_exe_path() {
  std::vector<char> buffer(4096);
  while (true) {
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) {
      framework::fatal_fault(std::string("the executable's path is unknown: ") +
                             std::strerror(errno));
    }
    if (static_cast<std::size_t>(length) < buffer.size()) return {buffer.data(), std::size_t(length)};
    buffer.resize(buffer.size() * 2);
  }
}

std::uint16_t get_a_available_port(std::uint16_t start, std::uint16_t end) {
  std::vector<std::uint16_t> free_ports;
  // Every port of the range is probed, as the answer is only given once the scan ends.
  for (unsigned port = start; port < end; ++port) {
    if (can_listen_on(static_cast<std::uint16_t>(port))) free_ports.push_back(port);
  }
  return free_ports.empty() ? 0 : free_ports.front();
}

bool dispatch_command(framework::CommandCall& call) {
  if (call.name == "safe_quit") {
    safe_quit();
  }
  if (call.name == "get_exe_path") {
    call.reply.resolve(get_exe_path());
    return true;
  }
  if (call.name == "get_a_available_port") {
    auto start = call.arg<std::uint16_t>("start");
    if (!start) return true;
    auto end = call.arg<std::uint16_t>("end");
    if (!end) return true;
    call.reply.resolve(get_a_available_port(*start, *end));
    return true;
  }
  return false;
}

}  // namespace vantori
