#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "udp_protocol/udp_protocol.h"

namespace vantori::udp_protocol {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

std::uint32_t high(std::uint64_t id) { return static_cast<std::uint32_t>(id >> 32); }
std::uint32_t low(std::uint64_t id) { return static_cast<std::uint32_t>(id); }

std::int64_t unix_seconds_now() {
  return std::chrono::duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

TEST(MessageId, HoldsTheWholeUtcSecondsAboveTheRandomValue) {
  struct Case {
    system_clock::duration since_epoch;
    std::uint32_t random;
    std::uint64_t id;
  };
  using std::chrono::milliseconds;
  const Case cases[] = {
      {seconds(1'700'000'000), 0x89abcdef, 0x6553f10089abcdefULL},
      {seconds(1'700'000'000) + milliseconds(999), 0, 0x6553f10000000000ULL},
      {seconds(0), 0xffffffff, 0x00000000ffffffffULL},
      // only the low 32 bits of the seconds count
      {seconds((1LL << 32) + 5), 1, 0x0000000500000001ULL},
      // before 1970 there is no seconds count; such a clock counts as 0
      {-milliseconds(1500), 7, 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(make_message_id(system_clock::time_point(c.since_epoch), c.random), c.id)
        << std::hex << c.id;
  }
}

TEST(MessageId, TakesItsSecondsFromTheSystemClock) {
  // Ids made within one second share their high half, and it is that second; retried in the
  // rare case that the second turns over between the two clock readings.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto before = unix_seconds_now();
    const auto first = generate_message_id();
    const auto second = generate_message_id();
    const auto after = unix_seconds_now();
    ASSERT_LE(before, high(first));
    ASSERT_LE(high(second), after);
    if (before == after) {
      EXPECT_EQ(high(first), before);
      EXPECT_EQ(high(second), high(first));
      return;
    }
  }
  FAIL() << "the clock never held still for two ids";
}

TEST(MessageId, LowHalvesAreRandomOverAllThirtyTwoBits) {
  std::set<std::uint32_t> seen;
  std::uint32_t any_bit = 0;
  for (int i = 0; i < 256; ++i) {
    const auto value = low(generate_message_id());
    seen.insert(value);
    any_bit |= value;
  }
  EXPECT_GE(seen.size(), 250u);
  EXPECT_EQ(any_bit, 0xffffffffu);
}

TEST(MessageId, EachThreadDrawsFromItsOwnSeed) {
  std::vector<std::uint32_t> firsts(8);
  std::vector<std::thread> threads;
  for (auto& first : firsts) {
    threads.emplace_back([&first] { first = low(generate_message_id()); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(std::set<std::uint32_t>(firsts.begin(), firsts.end()).size(), firsts.size());
}

}  // namespace
}  // namespace vantori::udp_protocol
