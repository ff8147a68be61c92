// Throughput and connection set-up of the local proxy radazaz on loopback, against the same
// transfer made directly and through Debian's tinyproxy, all measured in one run; then how
// fast radazaz serves new clients while many others hold half-sent requests open.
//
//   companions_throughput --radazaz PATH [--tinyproxy PATH] [--mib N] [--runs N]
//                         [--connections N] [--half-sent N]
//
// A loopback HTTP server sends N MiB (256 by default); a client fetches it directly, by a
// plain proxied GET and through a CONNECT tunnel. Each figure is the median of its runs; the
// rounds interleave the routes so that drift in the machine hits them alike. The figures are
// only as steady as the machine is idle: other work on it slows the three-process proxied
// routes more than the two-process direct one.
//
// For the last figure a radazaz of its own starts with a desktop session's limit of 1024 open
// files, N connections (1000 by default) send the start of a request head and then nothing,
// and new clients make small GETs through it meanwhile.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kIoBuffer = 256 * 1024;

struct Options {
  std::string radazaz;
  std::string tinyproxy;
  std::size_t mib = 256;
  int runs = 7;
  int connections = 300;
  int half_sent = 1000;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "companions_throughput: %s\n", message.c_str());
  std::exit(1);
}

Options parse_command_line(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; i += 2) {
    std::string_view name = argv[i];
    if (i + 1 >= argc) fail("option " + std::string(name) + " needs a value");
    std::string value = argv[i + 1];
    if (name == "--radazaz") {
      options.radazaz = value;
    } else if (name == "--tinyproxy") {
      options.tinyproxy = value;
    } else if (name == "--mib") {
      options.mib = std::stoul(value);
    } else if (name == "--runs") {
      options.runs = std::stoi(value);
    } else if (name == "--connections") {
      options.connections = std::stoi(value);
    } else if (name == "--half-sent") {
      options.half_sent = std::stoi(value);
    } else {
      fail("unknown option " + std::string(name));
    }
  }
  if (options.radazaz.empty()) fail("--radazaz PATH is required");
  return options;
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int listen_on(std::uint16_t port, std::uint16_t* bound) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  auto address = loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 512) != 0) {
    fail("cannot listen on loopback");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  if (bound) *bound = ntohs(address.sin_port);
  return fd;
}

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto address = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  return fd;
}

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Reads up to and including the blank line after a head; false when the peer closed first.
bool read_head(int fd, std::string& head) {
  head.clear();
  char byte;
  while (!head.ends_with("\r\n\r\n")) {
    if (::recv(fd, &byte, 1, 0) != 1) return false;
    head += byte;
  }
  return true;
}

// The source: answers "GET /bulk" with the whole payload and "GET /small" with a few bytes.
class Source {
 public:
  explicit Source(std::size_t bytes) : bytes_(bytes), chunk_(kMiB, 'x') {
    listen_fd_ = listen_on(0, &port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~Source() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    while (true) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      int yes = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      std::thread([this, fd] { answer(fd); }).detach();
    }
  }
  void answer(int fd) {
    std::string head;
    if (read_head(fd, head)) {
      bool bulk = head.find(" /bulk ") != std::string::npos;
      std::size_t length = bulk ? bytes_ : 2;
      send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) +
                       "\r\nConnection: close\r\n\r\n" + (bulk ? "" : "ok"));
      for (std::size_t left = bulk ? bytes_ : 0; left > 0;) {
        std::size_t size = std::min(left, chunk_.size());
        send_all(fd, std::string_view(chunk_).substr(0, size));
        left -= size;
      }
    }
    ::shutdown(fd, SHUT_WR);
    char drain[256];
    while (::recv(fd, drain, sizeof drain, 0) > 0) {
    }
    ::close(fd);
  }

  std::size_t bytes_;
  std::string chunk_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

enum class Route { direct, plain, tunnel };

struct Target {
  std::string name;
  Route route;
  std::uint16_t proxy_port;  // unused for direct
};

// Opens the way to the source and sends the GET for `path`; the socket, ready for the answer.
int start_request(const Target& target, std::uint16_t source_port, std::string_view path,
                  Clock::duration* tunnel_setup = nullptr) {
  std::string authority = "127.0.0.1:" + std::to_string(source_port);
  auto started = Clock::now();
  int fd = connect_to(target.route == Route::direct ? source_port : target.proxy_port);
  if (fd < 0) fail("cannot connect for " + target.name);
  std::string request_target = std::string(path);
  if (target.route == Route::tunnel) {
    send_all(fd, "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
    std::string head;
    if (!read_head(fd, head) || !head.starts_with("HTTP/1.")) fail(target.name + ": no tunnel");
    if (head.substr(9, 3) != "200") fail(target.name + ": tunnel refused: " + head);
    if (tunnel_setup) *tunnel_setup = Clock::now() - started;
  } else if (target.route == Route::plain) {
    request_target = "http://" + authority + std::string(path);
  }
  send_all(fd, "GET " + request_target + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
  return fd;
}

// Reads an answer to its end; the body's size.
std::size_t read_answer(int fd, std::vector<char>& buffer) {
  std::size_t total = 0;
  ssize_t count;
  while ((count = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0) {
    total += static_cast<std::size_t>(count);
  }
  return total;
}

double transfer_mib_per_second(const Target& target, const Source& source, std::size_t bytes) {
  std::vector<char> buffer(kIoBuffer);
  auto started = Clock::now();
  int fd = start_request(target, source.port(), "/bulk");
  std::size_t received = read_answer(fd, buffer);
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  ::close(fd);
  if (received < bytes) {
    fail(target.name + ": received " + std::to_string(received) + " of " + std::to_string(bytes));
  }
  return static_cast<double>(bytes) / kMiB / seconds;
}

struct SetupTimes {
  double round_trip_us;  // connect, small GET, whole answer
  double tunnel_us;      // connect and CONNECT until "200"; 0 for other routes
};

SetupTimes setup_times(const Target& target, const Source& source, int connections) {
  std::vector<char> buffer(4096);
  std::vector<double> round_trips;
  std::vector<double> tunnels;
  for (int i = 0; i < connections; ++i) {
    Clock::duration tunnel{};
    auto started = Clock::now();
    int fd = start_request(target, source.port(), "/small", &tunnel);
    read_answer(fd, buffer);
    round_trips.push_back(
        std::chrono::duration<double, std::micro>(Clock::now() - started).count());
    tunnels.push_back(std::chrono::duration<double, std::micro>(tunnel).count());
    ::close(fd);
  }
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  return {median(round_trips), median(tunnels)};
}

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A proxy process for the run, killed at the end; `open_files` sets its limit of open files.
class ProxyProcess {
 public:
  ProxyProcess(const std::vector<std::string>& argv, bool read_port_line,
               std::optional<rlimit> open_files = std::nullopt) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) fail("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (open_files && ::setrlimit(RLIMIT_NOFILE, &*open_files) != 0) ::_exit(127);
      ::dup2(out[1], STDOUT_FILENO);
      std::vector<char*> args;
      for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_fd_ = out[0];
    if (read_port_line) {
      std::string line;
      char byte;
      while (::read(out_fd_, &byte, 1) == 1 && byte != '\n') line += byte;
      auto colon = line.rfind(':');
      if (colon == std::string::npos) fail("radazaz did not start");
      port_ = static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
    }
  }
  ~ProxyProcess() {
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
    ::close(out_fd_);
  }
  std::uint16_t port() const { return port_; }
  void set_port(std::uint16_t port) { port_ = port; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::uint16_t port_ = 0;
};

bool wait_until_listening(std::uint16_t port) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    int fd = connect_to(port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

std::uint16_t free_port() {
  std::uint16_t port = 0;
  ::close(listen_on(0, &port));
  return port;
}

std::vector<std::string> radazaz_arguments(const std::string& radazaz,
                                           const std::filesystem::path& work) {
  return {
      radazaz, "-d", "0", "-b", "127.0.0.1", "-l", "0", "--acl-conf", (work / "acl.conf").string()};
}

// Small GETs through a proxy while other clients hold half-sent heads open: how long each new
// client waits for its whole answer, and how many get none within kServiceWait.
struct ServiceUnderLoad {
  double median_us = 0;
  double worst_us = 0;
  int unserved = 0;
};

constexpr std::chrono::seconds kServiceWait{5};
constexpr int kNewClients = 50;

ServiceUnderLoad serve_beside_half_sent(const Target& target, const Source& source, int half_sent) {
  std::vector<int> waiting;
  for (int i = 0; i < half_sent; ++i) {
    int fd = connect_to(target.proxy_port);
    if (fd < 0) fail("cannot open half-sent connection " + std::to_string(i + 1));
    send_all(fd, "GET http://127.0.0.1/ HTTP/1.1\r\nHo");
    waiting.push_back(fd);
  }
  ServiceUnderLoad result;
  std::vector<char> buffer(4096);
  std::vector<double> times;
  for (int i = 0; i < kNewClients; ++i) {
    auto started = Clock::now();
    int fd = start_request(target, source.port(), "/small");
    timeval wait{static_cast<time_t>(kServiceWait.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    bool served = read_answer(fd, buffer) > 0;
    ::close(fd);
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
    if (!served) ++result.unserved;
  }
  for (int fd : waiting) ::close(fd);
  result.median_us = median_of(times);
  result.worst_us = *std::max_element(times.begin(), times.end());
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_command_line(argc, argv);
  std::signal(SIGPIPE, SIG_IGN);
  const std::size_t bytes = options.mib * kMiB;
  Source source(bytes);

  auto work =
      std::filesystem::temp_directory_path() / ("companions-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(work);
  ProxyProcess radazaz(radazaz_arguments(options.radazaz, work), true);

  std::vector<Target> targets{{"direct", Route::direct, 0},
                              {"radazaz GET", Route::plain, radazaz.port()},
                              {"radazaz CONNECT", Route::tunnel, radazaz.port()}};
  std::optional<ProxyProcess> tinyproxy;
  if (!options.tinyproxy.empty() && std::filesystem::exists(options.tinyproxy)) {
    std::uint16_t port = free_port();
    auto config = work / "tinyproxy.conf";
    std::ofstream(config) << "Port " << port << "\nListen 127.0.0.1\nTimeout 600\n"
                          << "MaxClients 100\nLogLevel Critical\nDisableViaHeader Yes\n"
                          << "Allow 127.0.0.1\n";
    tinyproxy.emplace(std::vector<std::string>{options.tinyproxy, "-d", "-c", config.string()},
                      false);
    tinyproxy->set_port(port);
    if (!wait_until_listening(port)) fail("tinyproxy did not start");
    targets.push_back({"tinyproxy GET", Route::plain, port});
    targets.push_back({"tinyproxy CONNECT", Route::tunnel, port});
  } else {
    std::printf("tinyproxy not found: its figures are left out\n");
  }

  std::printf("Transfer of %zu MiB on loopback, %d runs each\n", options.mib, options.runs);
  std::vector<std::vector<double>> rates(targets.size());
  for (int run = 0; run < options.runs; ++run) {
    // Each measured transfer directly follows an unmeasured one on the same route, so every
    // route starts equally warm; the order turns each round.
    for (std::size_t step = 0; step < targets.size(); ++step) {
      std::size_t i = (step + static_cast<std::size_t>(run)) % targets.size();
      transfer_mib_per_second(targets[i], source, bytes);
      rates[i].push_back(transfer_mib_per_second(targets[i], source, bytes));
    }
  }
  std::vector<double> medians;
  for (auto& values : rates) medians.push_back(median_of(values));
  std::printf("  %-18s %8s %8s %8s   %s\n", "MiB/s", "median", "lowest", "highest",
              "median of direct");
  for (std::size_t i = 0; i < targets.size(); ++i) {
    auto [lowest, highest] = std::minmax_element(rates[i].begin(), rates[i].end());
    std::printf("  %-18s %8.0f %8.0f %8.0f   %.2f\n", targets[i].name.c_str(), medians[i], *lowest,
                *highest, medians[i] / medians[0]);
  }

  std::printf("Connection set-up, median of %d connections\n", options.connections);
  std::vector<SetupTimes> setups;
  for (const auto& target : targets)
    setups.push_back(setup_times(target, source, options.connections));
  for (std::size_t i = 0; i < targets.size(); ++i) {
    std::printf("  %-18s small GET %7.1f us (%.2f x direct)", targets[i].name.c_str(),
                setups[i].round_trip_us, setups[i].round_trip_us / setups[0].round_trip_us);
    if (targets[i].route == Route::tunnel) {
      std::printf("   CONNECT until 200: %6.1f us", setups[i].tunnel_us);
    }
    std::printf("\n");
  }

  // The half-sent connections and the bench's own need more than a desktop session's 1024.
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  rlimit raised{own.rlim_max, own.rlim_max};
  std::optional<ServiceUnderLoad> loaded;
  if (own.rlim_max >= static_cast<rlim_t>(options.half_sent) + 100 &&
      ::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
    ProxyProcess desktop_radazaz(radazaz_arguments(options.radazaz, work), true,
                                 rlimit{1024, own.rlim_max});
    Target target{"radazaz GET", Route::plain, desktop_radazaz.port()};
    loaded = serve_beside_half_sent(target, source, options.half_sent);
    std::printf("New clients while %d half-sent connections wait, %d small GETs\n",
                options.half_sent, kNewClients);
    std::printf(
        "  %-18s small GET %7.1f us median (%.2f x without them), %.1f us worst, "
        "%d not served within %lld s\n",
        target.name.c_str(), loaded->median_us, loaded->median_us / setups[1].round_trip_us,
        loaded->worst_us, loaded->unserved, static_cast<long long>(kServiceWait.count()));
  } else {
    std::printf(
        "the hard limit of open files is too low for %d half-sent connections: "
        "that figure is left out\n",
        options.half_sent);
  }

  std::printf("Targets\n");
  for (std::size_t i : {1u, 2u}) {
    double ratio = medians[i] / medians[0];
    std::printf("  %-18s %.2f of direct (target 0.80): %s\n", targets[i].name.c_str(), ratio,
                ratio >= 0.8 ? "met" : "MISSED");
    if (tinyproxy) {
      double against = medians[i] / medians[i + 2];
      std::printf("  %-18s %.2f of %s (target 1.00): %s\n", targets[i].name.c_str(), against,
                  targets[i + 2].name.c_str(), against >= 1.0 ? "met" : "MISSED");
    }
  }
  if (loaded) {
    bool met = loaded->unserved == 0 && loaded->worst_us <= 1e6;
    std::printf("  %-18s every new client served within 1 s beside %d half-sent: %s\n",
                "radazaz GET", options.half_sent, met ? "met" : "MISSED");
  }
  std::filesystem::remove_all(work);
  return 0;
}
