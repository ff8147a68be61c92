#include "radazaz/descriptor_budget.h"

#include <sys/resource.h>

#include <algorithm>

#include "radazaz/pipe_pool.h"

namespace vantori::radazaz {
namespace {

// The program's own: standard streams, the event loop's, the listener, the resolver's and
// the pipes kept for reuse.
constexpr std::uint64_t kProgramDescriptors = 32 + 2 * kIdlePipes;
// A connection's most: its two sockets and a pipe (two ends) each way.
constexpr std::uint64_t kDescriptorsPerConnection = 6;

}  // namespace

std::uint64_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised{limit.rlim_max, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
}

std::size_t connection_cap(std::uint64_t descriptor_limit) {
  std::uint64_t spare =
      descriptor_limit > kProgramDescriptors ? descriptor_limit - kProgramDescriptors : 0;
  return static_cast<std::size_t>(std::max<std::uint64_t>(1, spare / kDescriptorsPerConnection));
}

}  // namespace vantori::radazaz
