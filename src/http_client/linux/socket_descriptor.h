#pragma once

#include <asio/posix/stream_descriptor.hpp>

namespace vantori::http_client {

// What the request core waits on for one of curl's sockets, to read or to write, without
// owning it: on Linux a descriptor the event loop watches.
using SocketDescriptor = asio::posix::stream_descriptor;

}  // namespace vantori::http_client
