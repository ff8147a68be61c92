/*
 * Starts the radazaz proxy as a child process and checks it from outside: CONNECT tunnels and
 * plain HTTP forwarding to local Origin servers, error statuses, time-outs, its connection cap and
 * descriptor use, the rule file in its working directory, argument handling, start-up errors,
 * signal shutdown and being found and ended by tasklist and taskkill. start_proxy launches it in a
 * temporary directory on a port the system picks, then reads that port from its first output line,
 * so a test learns where to connect only after that line. open_tunnel, send_and_receive and fetch
 * act as the clients.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "radazaz/descriptor_budget.h"
#include "support/origins.h"
#include "support/process.h"
#include "support/programs.h"

namespace vantori::companions::testing {
namespace {

// The proxy's first stdout line starts with this text, followed by the port it bound.
constexpr std::string_view kListening = "listening on 127.0.0.1:";
// The rule file as the page names it, relative to the working directory.
const std::string kPageRuleFile = ".\\acl.conf";

// port stays 0 until start_proxy reads it from the listening line.
struct RunningProxy {
  Child child;
  std::uint16_t port = 0;

  std::string address() const { return "http://127.0.0.1:" + std::to_string(port); }
};

std::vector<std::string> proxy_arguments(const std::string& port,
                                         const std::vector<std::string>& backend = {}) {
  // Backend arguments are appended after these, so any -l or -b among them comes after the proxy's
  // own.
  std::vector<std::string> args{"-d", "0",  "-b",         "127.0.0.1",
                                "-l", port, "--acl-conf", kPageRuleFile};
  args.insert(args.end(), backend.begin(), backend.end());
  return args;
}

// Starts radazaz (or `program`, a copy of it) on a free port, in `directory`, and waits until it
// listens.
RunningProxy start_proxy(const TemporaryDirectory& directory,
                         const std::vector<std::string>& backend = {},
                         std::optional<rlimit> open_files = std::nullopt,
                         const std::string& program = kRadazaz) {
  Launch launch(program, proxy_arguments("0", backend), {}, directory.path());
  launch.open_files = open_files;
  RunningProxy proxy{Child(launch)};
  auto line = proxy.child.read_line();
  // No line, or a different first line, means radazaz did not start listening. Its stderr, taken
  // once it has exited, becomes the exception message.
  if (!line || !line->starts_with(kListening)) {
    auto outcome = proxy.child.wait();
    throw std::runtime_error("radazaz did not start: " + outcome.err);
  }
  proxy.port = static_cast<std::uint16_t>(std::stoi(line->substr(kListening.size())));
  return proxy;
}

// Opens a tunnel through the proxy; the connected socket once the proxy has said yes, else -1.
int open_tunnel(std::uint16_t proxy_port, const std::string& target) {
  // The answer is read one byte at a time, only up to its blank line, so no tunnelled bytes are
  // taken from the socket. MSG_NOSIGNAL keeps a closed proxy from raising SIGPIPE.
  int fd = connect_to_loopback(proxy_port);
  std::string request = "CONNECT " + target + " HTTP/1.1\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char byte;
  while (!answer.ends_with("\r\n\r\n") && ::recv(fd, &byte, 1, 0) == 1) answer += byte;
  // Only this exact 200 answer counts. Any other answer, or a close before the blank line, gives
  // -1.
  if (answer != "HTTP/1.1 200 Connection established\r\n\r\n") {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Text up to the first CRLF, or the whole answer if there is none.
std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

TEST(Radazaz, TunnelsToATlsServerByConnect) {
  TemporaryDirectory directory;
  Origin origin("hello over tls", /*tls=*/true);
  auto proxy = start_proxy(directory);

  // The origin's certificate is passed so the TLS connection through the tunnel can be verified.
  // connect_status is the proxy's answer to CONNECT, and status is the origin's.
  auto result = fetch({"https://127.0.0.1:" + std::to_string(origin.port()) + "/secret",
                       proxy.address(), origin.certificate_pem()});

  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.connect_status, 200);
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, "hello over tls");
  ASSERT_EQ(origin.requests().size(), 1u);
  EXPECT_TRUE(origin.requests()[0].head.starts_with("GET /secret HTTP/1.1\r\n"));
}

TEST(Radazaz, RelaysBulkDataBothWaysIntactAndPassesTheHalfClose) {
  TemporaryDirectory directory;
  auto proxy = start_proxy(directory);
  // An echo server that closes once its client has finished sending.
  std::uint16_t echo_port = 0;
  int echo = listen_on_loopback(0, &echo_port);
  std::thread echo_thread([echo] {
    int fd = ::accept(echo, nullptr, nullptr);
    char buffer[65536];
    ssize_t count;
    // The echo ends only when recv returns 0, which is the client's half-close passed on by the
    // proxy, so this thread finishes only if the proxy forwards it.
    while ((count = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
      for (ssize_t sent = 0; sent < count;) {
        ssize_t now =
            ::send(fd, buffer + sent, static_cast<std::size_t>(count - sent), MSG_NOSIGNAL);
        if (now <= 0) break;
        sent += now;
      }
    }
    ::close(fd);
  });
  int tunnel = open_tunnel(proxy.port, "127.0.0.1:" + std::to_string(echo_port));
  ASSERT_GE(tunnel, 0);
  // 8 MiB of pseudo-random bytes, each the top byte of a 32-bit linear congruential state, so any
  // lost, repeated or reordered data shows as a mismatch.
  std::string payload(8 * 1024 * 1024, '\0');
  std::uint32_t state = 12345;
  for (char& byte : payload) byte = static_cast<char>((state = state * 1103515245 + 12345) >> 24);

  // The writer runs on its own thread while the main thread reads, so both directions keep moving
  // instead of stalling on full buffers. shutdown(SHUT_WR) then sends the half-close.
  std::thread writer([&] {
    for (std::size_t sent = 0; sent < payload.size();) {
      ssize_t now = ::send(tunnel, payload.data() + sent, payload.size() - sent, MSG_NOSIGNAL);
      if (now <= 0) break;
      sent += static_cast<std::size_t>(now);
    }
    ::shutdown(tunnel, SHUT_WR);
  });
  std::string echoed;
  char buffer[65536];
  ssize_t count;
  while ((count = ::recv(tunnel, buffer, sizeof buffer, 0)) > 0) echoed.append(buffer, count);
  writer.join();
  echo_thread.join();
  ::close(tunnel);
  ::close(echo);

  EXPECT_EQ(count, 0);  // an orderly end, not a time-out or a reset
  EXPECT_EQ(echoed.size(), payload.size());
  // Compared with EXPECT_TRUE, so a failure does not print the two 8 MiB strings.
  EXPECT_TRUE(echoed == payload);
}

// name labels the case, an empty post_body means a GET, and request_line is the origin-form line
// the origin must see.
struct ForwardCase {
  const char* name;
  std::string post_body;
  std::string request_line;
};

void PrintTo(const ForwardCase& entry, std::ostream* out) { *out << entry.name; }

class RadazazForwarding : public ::testing::TestWithParam<ForwardCase> {};

TEST_P(RadazazForwarding, ForwardsPlainHttpRequestsInOriginForm) {
  TemporaryDirectory directory;
  Origin origin("hello over http");
  auto proxy = start_proxy(directory);
  std::string authority = "127.0.0.1:" + std::to_string(origin.port());

  auto result =
      fetch({"http://" + authority + "/path?q=1", proxy.address(), "", GetParam().post_body});

  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, "hello over http");
  auto requests = origin.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& seen = requests[0];
  // The origin must see the path form with a Host header and Connection: close, and no
  // Proxy-Connection header.
  EXPECT_TRUE(seen.head.starts_with(GetParam().request_line + "\r\nHost: " + authority + "\r\n"))
      << seen.head;
  EXPECT_NE(seen.head.find("\r\nConnection: close\r\n"), std::string::npos) << seen.head;
  EXPECT_EQ(seen.head.find("Proxy-Connection"), std::string::npos) << seen.head;
  EXPECT_EQ(seen.body, GetParam().post_body);
}

INSTANTIATE_TEST_SUITE_P(Methods, RadazazForwarding,
                         ::testing::Values(ForwardCase{"Get", "", "GET /path?q=1 HTTP/1.1"},
                                           ForwardCase{"Post", "a=1&b=2",
                                                       "POST /path?q=1 HTTP/1.1"}),
                         [](const auto& info) { return std::string(info.param.name); });

void close_all(const std::vector<int>& connections) {
  for (int fd : connections) ::close(fd);
}

// Counts the entries of /proc/<pid>/fd.
std::size_t open_descriptors(pid_t pid) {
  auto entries = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd");
  return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

// An open tunnel holds its two sockets; it needs pipes only while bytes pass.
TEST(Radazaz, KeepsFewDescriptorsForIdleTunnels) {
  constexpr std::size_t kTunnels = 50;
  TemporaryDirectory directory;
  auto proxy = start_proxy(directory);
  std::uint16_t idle_port = 0;
  int idle = listen_on_loopback(0, &idle_port);
  std::size_t before = open_descriptors(proxy.child.pid());
  std::vector<int> tunnels;
  for (std::size_t i = 0; i < kTunnels; ++i) {
    tunnels.push_back(open_tunnel(proxy.port, "127.0.0.1:" + std::to_string(idle_port)));
    ASSERT_GE(tunnels.back(), 0);
  }
  // One more exchange, so that radazaz has set up every tunnel before it answers.
  EXPECT_EQ(status_line(send_and_receive(proxy.port, "GET /x HTTP/1.1\r\n\r\n")),
            "HTTP/1.1 400 Bad Request");

  // The limit is fewer than three new descriptors per tunnel. For 50 tunnels that is under 150:
  // two sockets each (100) fit, but two sockets plus a pipe pair each (200) would not.
  EXPECT_LT(open_descriptors(proxy.child.pid()) - before, 3 * kTunnels);
  close_all(tunnels);
  ::close(idle);
}

TEST(Radazaz, AnswersRequestsItCannotServeWithAnHttpError) {
  TemporaryDirectory directory;
  auto proxy = start_proxy(directory);
  // unused_port gives a port that nothing listens on, so connecting there fails and gets 502.
  std::string closed = "127.0.0.1:" + std::to_string(unused_port());
  struct {
    std::string request;
    std::string status;
  } cases[] = {
      {"GET /relative HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET https://127.0.0.1/ HTTP/1.1\r\n\r\n", "HTTP/1.1 501 Not Implemented"},
      {"GET http://127.0.0.1/ HTTP/2.0\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
      {"CONNECT 127.0.0.1 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"CONNECT " + closed + " HTTP/1.1\r\n\r\n", "HTTP/1.1 502 Bad Gateway"},
      {"GET http://" + closed + "/ HTTP/1.1\r\n\r\n", "HTTP/1.1 502 Bad Gateway"},
      {"GET http://127.0.0.1/ HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(status_line(send_and_receive(proxy.port, entry.request)), entry.status)
        << entry.request.substr(0, 60);
  }
}

// A client that never finishes its head is answered and let go after a while.
TEST(Radazaz, GivesUpOnAHeadThatDoesNotArriveInTime) {
  TemporaryDirectory directory;
  auto proxy = start_proxy(directory);
  // One client sends nothing, and the other sends a head with no final blank line.
  const std::string heads[] = {"", "GET http://127.0.0.1/ HTTP/1.1\r\nHost: 127.0.0.1\r\n"};
  std::vector<int> clients;
  for (const auto& head : heads) {
    clients.push_back(connect_to_loopback(proxy.port));
    ::send(clients.back(), head.data(), head.size(), MSG_NOSIGNAL);
  }
  for (int fd : clients) {
    // receive_until_closed reads until the proxy closes, so this also checks that the client is
    // let go.
    EXPECT_EQ(status_line(receive_until_closed(fd)), "HTTP/1.1 408 Request Timeout");
    ::close(fd);
  }
}

// Connections that have begun their heads, held open.
std::vector<int> half_sent_connections(std::uint16_t port, std::size_t count) {
  // Each sends only "GET http", so the proxy holds it as a head in progress.
  std::vector<int> connections;
  for (std::size_t i = 0; i < count; ++i) {
    connections.push_back(connect_to_loopback(port));
    ::send(connections.back(), "GET http", 8, MSG_NOSIGNAL);
  }
  return connections;
}

// How many of the connections have had an answer or an end, as yet.
int answered(const std::vector<int>& connections) {
  std::vector<pollfd> entries;
  for (int fd : connections) entries.push_back({fd, POLLIN, 0});
  // poll with a zero timeout counts the descriptors readable right now. Both an answer and a close
  // make a descriptor readable.
  return ::poll(entries.data(), entries.size(), 0);
}

TEST(Radazaz, RefusesConnectionsBeyondItsCapAtOnce) {
  constexpr rlim_t kOpenFiles = 256;
  TemporaryDirectory directory;
  auto proxy = start_proxy(directory, {}, rlimit{kOpenFiles, kOpenFiles});
  // connection_cap gives the connections allowed under this open-file limit. Holding exactly that
  // many makes the next one the first too many.
  auto held = half_sent_connections(proxy.port, radazaz::connection_cap(kOpenFiles));

  int excess = connect_to_loopback(proxy.port);
  EXPECT_EQ(status_line(receive_until_closed(excess)), "HTTP/1.1 503 Service Unavailable");
  ::close(excess);
  // The held connections still have no answer, so refusing the excess did not drop any of them.
  EXPECT_EQ(answered(held), 0);
  close_all(held);
}

// 1100 clients that never finish their heads once took every descriptor of a desktop session.
TEST(Radazaz, ServesANewClientWhileManyHalfSentConnectionsWait) {
  constexpr std::size_t kHalfSent = 1100;
  // The test process raises its own limit to its hard limit to hold 1100 client sockets, and
  // restores it at the end. The proxy is started with a soft limit of 1024, below the number of
  // waiting connections.
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  if (own.rlim_max < 2 * kHalfSent) GTEST_SKIP() << "the hard limit of open files is too low";
  rlimit raised{own.rlim_max, own.rlim_max};
  ::setrlimit(RLIMIT_NOFILE, &raised);
  TemporaryDirectory directory;
  Origin origin("served");
  auto proxy = start_proxy(directory, {}, rlimit{1024, own.rlim_max});
  auto waiting = half_sent_connections(proxy.port, kHalfSent);

  auto result = fetch({"http://127.0.0.1:" + std::to_string(origin.port()) + "/", proxy.address()});

  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.body, "served");
  EXPECT_EQ(answered(waiting), 0);  // served while they all still wait, not after they went
  close_all(waiting);
  ::setrlimit(RLIMIT_NOFILE, &own);
}

TEST(Radazaz, AppliesTheRuleFileInTheWorkingDirectory) {
  TemporaryDirectory directory;
  Origin denied("denied");
  Origin allowed("allowed");
  // Denies one origin's port and allows everything else. The first line is a comment.
  directory.write("acl.conf",
                  "# the page's rule file\n"
                  "deny 127.0.0.1 " +
                      std::to_string(denied.port()) +
                      "\n"
                      "allow *\n");
  auto proxy = start_proxy(directory);
  std::string denied_authority = "127.0.0.1:" + std::to_string(denied.port());

  // The denied origin is refused both as a CONNECT target and as a forwarded URL, and it never
  // sees a request.
  EXPECT_EQ(status_line(
                send_and_receive(proxy.port, "CONNECT " + denied_authority + " HTTP/1.1\r\n\r\n")),
            "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(fetch({"http://" + denied_authority + "/", proxy.address()}).status, 403);
  auto result =
      fetch({"http://127.0.0.1:" + std::to_string(allowed.port()) + "/", proxy.address()});
  EXPECT_EQ(result.body, "allowed");
  EXPECT_TRUE(denied.requests().empty());
}

TEST(Radazaz, MatchesRulesOnTheAddressAConnectionReaches) {
  TemporaryDirectory directory;
  Origin local("local");
  // Every loopback address is denied. Each authority below is another way of writing an address
  // that reaches this host, and each must be refused.
  directory.write("acl.conf", "deny 127.0.0.0/8\ndeny ::1\n");
  auto proxy = start_proxy(directory);
  std::string port = std::to_string(local.port());
  for (const std::string& authority :
       {"0.0.0.0:" + port, "[::]:" + port, "[::ffff:0.0.0.0]:" + port, "0:" + port,
        "localhost:" + port, "127.1:" + port}) {
    EXPECT_EQ(
        status_line(send_and_receive(proxy.port, "CONNECT " + authority + " HTTP/1.1\r\n\r\n")),
        "HTTP/1.1 403 Forbidden")
        << authority;
    EXPECT_EQ(fetch({"http://" + authority + "/", proxy.address()}).status, 403) << authority;
  }
  EXPECT_TRUE(local.requests().empty());
}

TEST(Radazaz, RefusesAMalformedRuleFileNamingTheLine) {
  TemporaryDirectory directory;
  // The second line has an unknown action. The error names the file as given on the command line,
  // followed by its line, and the exit code is 3.
  directory.write("acl.conf", "allow *\npermit 10.0.0.0/8\n");

  auto outcome = run_program({kRadazaz, proxy_arguments("0"), {}, directory.path()});

  EXPECT_EQ(outcome.exit_code, 3);
  EXPECT_EQ(outcome.err,
            "radazaz: .\\acl.conf:2: unknown action 'permit' (expected allow or deny)\n");
  EXPECT_EQ(outcome.out, "");
}

TEST(Radazaz, AcceptsTheBackendsOptionsWithoutLettingThemMoveTheListener) {
  TemporaryDirectory directory;
  Origin origin("through");
  // These backend options include -l 1 and -b 0.0.0.0. The proxy must still forward through the
  // port that start_proxy read.
  auto proxy = start_proxy(directory, {"--method", "chacha20", "-k", "-secret-", "-l", "1", "-b",
                                       "0.0.0.0", "--timeout", "300"});

  auto result = fetch({"http://127.0.0.1:" + std::to_string(origin.port()) + "/", proxy.address()});

  EXPECT_EQ(result.body, "through");
}

TEST(Radazaz, ReportsABusyPortClearly) {
  TemporaryDirectory directory;
  std::uint16_t port = 0;
  // This test's own socket holds the port, so radazaz cannot bind it and must exit with code 4 and
  // the system's error text.
  int holder = listen_on_loopback(0, &port);

  auto outcome =
      run_program({kRadazaz, proxy_arguments(std::to_string(port)), {}, directory.path()});
  ::close(holder);

  EXPECT_EQ(outcome.exit_code, 4);
  EXPECT_EQ(outcome.err, "radazaz: cannot listen on 127.0.0.1:" + std::to_string(port) +
                             ": Address already in use\n");
  EXPECT_EQ(outcome.out, "");
}

class RadazazSignals : public ::testing::TestWithParam<int> {};

TEST_P(RadazazSignals, EndCleanlyEvenWithATunnelOpen) {
  TemporaryDirectory directory;
  auto proxy = start_proxy(directory);
  std::uint16_t idle_port = 0;
  int idle = listen_on_loopback(0, &idle_port);
  // A tunnel to a server that never answers stays open until the proxy goes.
  int tunnel = open_tunnel(proxy.port, "127.0.0.1:" + std::to_string(idle_port));
  ASSERT_GE(tunnel, 0);

  // Either SIGTERM or SIGINT must end the proxy with exit code 0 and an empty stderr.
  proxy.child.send_signal(GetParam());
  auto outcome = proxy.child.wait();
  char byte;
  // recv gives 0 on a close and -1 on a reset; either way, no byte arrives.
  ssize_t after_end = ::recv(tunnel, &byte, 1, 0);
  ::close(tunnel);
  ::close(idle);

  EXPECT_EQ(outcome.signal, 0);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_LE(after_end, 0);  // the tunnel went with the proxy
}

INSTANTIATE_TEST_SUITE_P(TermAndInt, RadazazSignals, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "Term" : "Int"; });

// Runs tasklist and taskkill as the page's two scope entries do, for a copy of radazaz under a
// name of this test's own: ending "radazaz.exe" would end every radazaz of the user's.
TEST(Radazaz, IsListedByTasklistAndGoneAfterTaskkill) {
  TemporaryDirectory directory;
  std::string name = "vtr" + std::to_string(::getpid());
  std::string program = directory.path() + "/" + name;
  std::filesystem::copy_file(kRadazaz, program);
  auto proxy = start_proxy(directory, {}, std::nullopt, program);
  std::string pid = std::to_string(proxy.child.pid());
  auto find = [&] {
    return run_program({kTasklist, {"/FO", "LIST", "/FI", "ImageName eq " + name + ".exe"}});
  };

  auto listed = find();
  EXPECT_NE(listed.out.find("\nImage Name:   " + name + "\nPID:          " + pid + "\n"),
            std::string::npos)
      << listed.out;

  // taskkill ends the proxy with SIGKILL, so it gets no orderly shutdown here.
  auto killed = run_program({kTaskkill, {"/f", "/im", name + ".exe"}});
  EXPECT_EQ(killed.exit_code, 0) << killed.err;
  EXPECT_EQ(killed.out,
            "SUCCESS: The process \"" + name + "\" with PID " + pid + " has been terminated.\n");
  auto ended = proxy.child.wait();
  EXPECT_EQ(ended.signal, SIGKILL);

  auto after = find();
  // Once the proxy is gone, the name matches no process.
  EXPECT_EQ(after.out, "INFO: No tasks are running which match the specified criteria.\n");
}

}  // namespace
}  // namespace vantori::companions::testing
