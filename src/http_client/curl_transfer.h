#pragma once

#include <curl/curl.h>

#include <asio/io_context.hpp>
#include <functional>

namespace vantori::http_client {

// Runs one prepared easy handle to its end on the context's event loop, through a multi handle
// of its own, so that a waiting transfer holds no thread. `done` gets curl's result, on a
// thread that runs the context; the easy handle stays the caller's.
void run_transfer(asio::io_context& context, CURL* easy, std::function<void(CURLcode)> done);

}  // namespace vantori::http_client
