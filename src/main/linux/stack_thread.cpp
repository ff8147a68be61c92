/*
 * Runs a job on a new pthread with a requested stack size and blocks in the join, so the job,
 * borrowed by reference, outlives the thread.
 */
#include "main/stack_thread.h"

#include <pthread.h>

#include <cstring>

namespace vantori {
namespace {

void* run_job(void* job) {
  (*static_cast<const std::function<void()>*>(job))();
  return nullptr;
}

}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& job) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  int error =
      pthread_create(&thread, &attributes, &run_job, const_cast<std::function<void()>*>(&job));
  pthread_attr_destroy(&attributes);
  // The attributes are destroyed before this check, so neither path leaves them allocated.
  if (error != 0) return failure(std::strerror(error));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace vantori
