#pragma once

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <cstddef>
#include <thread>
#include <vector>

namespace vantori::framework {

// The multi-threaded asynchronous runtime on which the page's long-running commands run as
// tasks. A waiting task holds no thread: sockets and timers wait in the event loop.
class Runtime {
 public:
  explicit Runtime(std::size_t threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() { return context_; }

  template <class Task>
  void spawn(Task&& task) {
    asio::post(context_, std::forward<Task>(task));
  }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_;
  std::vector<std::thread> workers_;
};

// The process's runtime, started on first use with one worker per core.
Runtime& async_runtime();

}  // namespace vantori::framework
