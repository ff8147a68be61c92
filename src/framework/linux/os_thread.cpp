/*
 * Names the calling thread, cut to the 15 characters Linux thread names allow besides their
 * terminator.
 */
#include "framework/os_thread.h"

#include <pthread.h>

namespace vantori::framework {
namespace {

constexpr std::size_t kOsThreadNameLimit = 15;

}  // namespace

void name_os_thread(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, kOsThreadNameLimit).c_str());
}

}  // namespace vantori::framework
