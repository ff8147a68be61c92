#pragma once

#include <cstdint>

namespace vantori {

// Whether a listener can be bound on 127.0.0.1 and the port right now. Supplied by the
// platform's side (linux/port_probe.cpp here).
bool can_listen_on(std::uint16_t port);

}  // namespace vantori
