#pragma once

// Tests look inside a class through Peer<Class>, which the class names its friend; what they
// look at stays private, and every Peer is written in tests/support/peers.h.
namespace vantori::testing {

template <class T>
struct Peer;

}  // namespace vantori::testing
