#include "framework/runtime.h"

#include "framework/fatal_fault.h"

namespace vantori::framework {

Runtime::Runtime(std::size_t threads) : keep_running_(asio::make_work_guard(context_)) {
  for (std::size_t i = 0; i < threads; ++i) {
    workers_.emplace_back([this, i] {
      name_current_thread("runtime worker " + std::to_string(i));
      run_guarded([this] { context_.run(); });
    });
  }
}

Runtime::~Runtime() {
  keep_running_.reset();
  context_.stop();
  for (auto& worker : workers_) worker.join();
}

Runtime& async_runtime() {
  // Never destroyed: tasks may still be in flight when the process ends.
  static Runtime* runtime = new Runtime(std::max(1u, std::thread::hardware_concurrency()));
  return *runtime;
}

}  // namespace vantori::framework
