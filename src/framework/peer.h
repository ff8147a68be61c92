#pragma once

// Tests look inside a class through Peer<Class>, which the class names its friend; what they
// look at stays private, and each Peer is written beside the tests that use it.
namespace vantori::testing {

template <class T>
struct Peer;

}  // namespace vantori::testing
