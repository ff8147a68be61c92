// Relay benchmarks, each against a baseline measured in the same run:
//   - one HTTP relay call against one direct libcurl request to the same loopback server;
//   - 1000 concurrent HTTP relay calls: all must settle; the process's peak thread count and
//     peak resident memory;
//   - get_a_available_port over 1024..65535 against a plain socket/bind/listen/close loop;
//   - one UDP relay round trip against a raw UDP round trip of the same datagram sizes.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <thread>
#include <vector>

#include "framework/runtime.h"
#include "http_client/http_relay.h"
#include "loopback_server.h"
#include "main/commands.h"
#include "udp_client/udp_relay.h"
#include "udp_protocol/udp_protocol.h"
#include "udp_relay_stand_in.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vantori;

// Runs `once` the given number of times and returns the middle of the sorted timings in
// milliseconds, at index size/2. With 301 runs that is index 150, the true median; with 3 runs it
// is index 1.
double median_ms(int runs, const std::function<void()>& once) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    once();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The ratio is ours over the baseline, so a figure above 1.00 means the code under test took
// longer. For example, 0.300 ms against 0.200 ms prints 1.50.
void report(const char* what, const char* ours, double ours_ms, const char* base, double base_ms) {
  std::printf("%-46s %s %.3f ms, %s %.3f ms, ratio %.2f\n", what, ours, ours_ms, base, base_ms,
              ours_ms / base_ms);
}

// Returns the number after the first /proc/self/status line that starts with `name`, or -1 when no
// line does. std::stol skips the spaces after the name and stops before a trailing " kB".
long status_field(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name, 0) == 0) return std::stol(line.substr(std::string(name).size()));
  }
  return -1;
}

// A server process of its own, so its threads do not count as the relay's.
struct ServerProcess {
  // The forked child running the loopback HTTP server, and the port it reported back over a pipe.
  pid_t pid;
  std::uint16_t port;
};

// The child starts the server, writes its port to the parent as raw bytes and then waits in
// pause() until main kills it. Its _Exit calls keep the child from running the parent's exit
// handlers. The parent blocks on the pipe until the port arrives.
ServerProcess start_http_server() {
  int ports[2];
  if (::pipe(ports) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid == 0) {
    testing::LoopbackServer server([](const testing::ReceivedRequest&) {
      return testing::LoopbackServer::answer(200, "Content-Type: text/plain\r\n", "pong");
    });
    std::uint16_t port = server.port();
    if (::write(ports[1], &port, sizeof port) != sizeof port) std::_Exit(1);
    ::pause();
    std::_Exit(0);
  }
  std::uint16_t port = 0;
  if (::read(ports[0], &port, sizeof port) != sizeof port) std::abort();
  return {pid, port};
}

// Blocks until the relay's callback fires. A failed relay also sets the promise, so every outcome
// ends the call and counts in the timing.
void relay_once(const std::string& url) {
  std::promise<void> done;
  http_client::send_http_request(framework::async_runtime().context(), {url, "GET", {}, ""},
                                 [&](http_client::RelayOutcome) { done.set_value(); });
  done.get_future().get();
}

// Reports every byte as taken so libcurl keeps reading; the body itself is dropped.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// A new easy handle for each call, so every timed request includes its own connection set-up. The
// empty proxy string stops libcurl from using a proxy, even one named in the environment.
void curl_once(const std::string& url) {
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_perform(easy);
  curl_easy_cleanup(easy);
}

// Issues all calls before waiting. `left` counts settled calls down, and only the callback that
// brings it to zero sets the promise. `answered` counts only truthy outcomes. A sampler thread
// reads the process's thread count every millisecond and keeps the highest value. VmHWM is the
// kernel's peak resident set in KiB.
void concurrent_relays(const std::string& url, int calls) {
  std::atomic<int> left = calls;
  std::atomic<int> answered = 0;
  std::promise<void> all;
  std::atomic<long> peak_threads = 0;
  std::atomic<bool> sampling = true;
  std::thread sampler([&] {
    while (sampling) {
      peak_threads = std::max(peak_threads.load(), status_field("Threads:"));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    http_client::send_http_request(framework::async_runtime().context(), {url, "GET", {}, ""},
                                   [&](http_client::RelayOutcome outcome) {
                                     if (outcome) ++answered;
                                     if (--left == 0) all.set_value();
                                   });
  }
  all.get_future().get();
  double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  sampling = false;
  sampler.join();
  std::printf(
      "%d concurrent relay calls: %d answered in %.0f ms; peak threads %ld (limit %u: "
      "%u cores + 4, the sampler thread included); peak resident memory %ld KiB\n",
      calls, answered.load(), elapsed, peak_threads.load(), std::thread::hardware_concurrency() + 4,
      std::thread::hardware_concurrency(), status_field("VmHWM:"));
}

// The baseline for the port search: it binds each loopback port from `start` to `end - 1`, listens
// on those that bind, and closes every socket at once.
void plain_port_scan(std::uint16_t start, std::uint16_t end) {
  for (unsigned port = start; port < end; ++port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) ::listen(fd, 128);
    ::close(fd);
  }
}

// One request shared by the relay run and the raw datagram, so both carry the same serialized
// body.
const records::HttpRequest kUdpRequest{"http://127.0.0.1:9/", "GET", {}, ""};

void udp_relay_once(const std::string& server) {
  std::promise<void> done;
  udp_client::send_udp_request(framework::async_runtime().context(), server, kUdpRequest,
                               [&](udp_client::UdpOutcome) { done.set_value(); });
  done.get_future().get();
}

// A fresh socket for each round trip; recv blocks until one reply of up to 8192 bytes arrives.
void raw_udp_once(std::uint16_t port, const std::vector<std::uint8_t>& datagram) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&server),
           sizeof server);
  std::vector<std::uint8_t> reply(8192);
  ::recv(fd, reply.data(), reply.size(), 0);
  ::close(fd);
}

}  // namespace

int main() {
  // The server runs in its own process, so its threads do not inflate the concurrent test's thread
  // count.
  ServerProcess http = start_http_server();
  std::string url = "http://127.0.0.1:" + std::to_string(http.port) + "/";
  relay_once(url);  // starts the runtime and takes the proxy snapshot outside the timing
  // Warms libcurl once outside the timing, as the relay was warmed on the line before.
  curl_once(url);
  // An odd run count, so median_ms picks the true middle value.
  constexpr int kRuns = 301;
  double direct = median_ms(kRuns, [&] { curl_once(url); });
  double relayed = median_ms(kRuns, [&] { relay_once(url); });
  report("one HTTP call (median)", "relay", relayed, "direct libcurl", direct);
  // Runs after both single-call medians, so its load does not affect them. The server is killed
  // only once all calls have settled.
  concurrent_relays(url, 1000);
  ::kill(http.pid, SIGKILL);
  ::waitpid(http.pid, nullptr, 0);

  double scan = median_ms(3, [] { get_a_available_port(1024, 65535); });
  double plain = median_ms(3, [] { plain_port_scan(1024, 65535); });
  report("get_a_available_port 1024..65535 (median)", "command", scan, "plain loop", plain);

  testing::UdpRelayStandIn stand_in({"--reply", "fixed"});
  std::string request_json;
  records::serialize_http_request(kUdpRequest, request_json);
  // The message id is generated once and reused for every raw round trip.
  std::vector<std::uint8_t> datagram = udp_protocol::encode_packet(
      {udp_protocol::generate_message_id(), udp_protocol::MSG_TYPE_REQUEST,
       std::vector<std::uint8_t>(request_json.begin(), request_json.end())});
  // Flushes what was already printed to the real standard output before that stream is redirected.
  std::fflush(stdout);
  std::freopen("/dev/null", "w", stdout);  // the relay's progress lines, part of its cost
  // Warms the UDP relay path outside the timing.
  udp_relay_once(stand_in.address());
  double udp_relayed = median_ms(kRuns, [&] { udp_relay_once(stand_in.address()); });
  double udp_raw = median_ms(kRuns, [&] { raw_udp_once(stand_in.port(), datagram); });
  // Goes to standard error because standard output now leads to /dev/null.
  std::fprintf(stderr, "%-46s relay %.3f ms, raw UDP %.3f ms, ratio %.2f\n",
               "one UDP relay round trip (median)", udp_relayed, udp_raw, udp_relayed / udp_raw);
  return 0;
}
