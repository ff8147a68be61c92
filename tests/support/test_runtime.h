#pragma once

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <thread>
#include <vector>

namespace vantori::testing {

// An event loop that worker threads run for the rest of the test program, one per core as in
// the client's runtime; the relays under test wait on it.
inline asio::io_context& runtime_context() {
  struct Running {
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> keep_running =
        asio::make_work_guard(context);
    std::vector<std::thread> workers;

    Running() {
      for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
        workers.emplace_back([this] { context.run(); });
      }
    }
  };
  // Never destroyed: exchanges may still be in flight when the program ends.
  static Running* running = new Running;
  return running->context;
}

}  // namespace vantori::testing
