#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vantori::testing {

// The UDP relay server stand-in (services/udp_relay) as a child process on 127.0.0.1, started
// with the build's direction marker and the given mode flags; ended when this goes.
class UdpRelayStandIn {
 public:
  explicit UdpRelayStandIn(std::vector<std::string> mode_flags);
  ~UdpRelayStandIn();
  UdpRelayStandIn(const UdpRelayStandIn&) = delete;
  UdpRelayStandIn& operator=(const UdpRelayStandIn&) = delete;

  // 0 when the stand-in did not start.
  std::uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  std::FILE* stdout_ = nullptr;
  std::uint16_t port_ = 0;
};

}  // namespace vantori::testing
