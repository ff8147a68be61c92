// The shell facility with the real companion programs and tool stand-ins as the build placed
// them beside the client. These tests start radazaz and end every radazaz by name, so they
// hold the lock that every test doing so takes.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "shell_support.h"

namespace vantori {
namespace {

using framework::Json;
using framework::facilities::Shell;
using testing::page_call;
using testing::process_state;
using testing::turn_until;

// A port that was free a moment ago.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

bool accepts_connections(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

class ShellCompanionsTest : public ::testing::Test {
 protected:
  void SetUp() override { app = testing::shell_app(std::make_unique<Shell>(COMPANION_DIR)); }

  Json execute_entry(const std::string& name) {
    auto answer = page_call(*app, "plugin:shell|execute",
                            {{"program", name}, {"options", {{"encoding", "gbk"}}}});
    EXPECT_TRUE(answer.resolved) << answer.text;
    return answer.resolved ? Json::parse(answer.text) : Json();
  }

  // Spawns radazaz as the page does; its process id and port.
  std::pair<long long, int> start_radazaz() {
    int port = free_port();
    auto answer =
        page_call(*app, "plugin:shell|spawn",
                  {{"program", "radazaz"},
                   {"args",
                    {"-d", "0", "-b", "127.0.0.1", "-l", std::to_string(port), "--acl-conf",
                     ".\\acl.conf", "-m", "aes-256-gcm", "--timeout", "300"}},
                   {"options", {{"sidecar", true}, {"cwd", work.path()}}}});
    EXPECT_TRUE(answer.resolved) << answer.text;
    if (!answer.resolved) return {0, port};
    return {Json::parse(answer.text).at("pid").get<long long>(), port};
  }

  // Whether find-radazaz lists the process, as the page reads the real tasklist's answer.
  bool listed(long long pid) {
    std::string out = execute_entry("find-radazaz").value("stdout", "");
    return out.find("radazaz") != std::string::npos &&
           out.find("PID:          " + std::to_string(pid) + "\n") != std::string::npos;
  }

  testing::ScratchDirectory work;
  std::unique_ptr<framework::App> app;
};

TEST_F(ShellCompanionsTest, SpawnsRadazazThatListensAndKillsIt) {
  auto [pid, port] = start_radazaz();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(turn_until([port = port] { return accepts_connections(port); }));
  EXPECT_TRUE(listed(pid));

  auto killed = page_call(*app, "plugin:shell|kill", {{"pid", pid}});
  EXPECT_EQ(killed.text, "null");
  EXPECT_EQ(process_state(pid), std::nullopt);
  EXPECT_FALSE(listed(pid));
  EXPECT_FALSE(accepts_connections(port));
}

TEST_F(ShellCompanionsTest, KillRadazazEndsItAndTheChildIsReaped) {
  auto [pid, port] = start_radazaz();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(turn_until([port = port] { return accepts_connections(port); }));

  Json result = execute_entry("kill-radazaz");
  EXPECT_EQ(result.at("code"), 0);
  EXPECT_NE(result.at("stdout").get<std::string>().find("with PID " + std::to_string(pid)),
            std::string::npos)
      << result;
  // No zombie stays behind, and the page can no longer kill what has ended.
  EXPECT_TRUE(turn_until([pid = pid] { return !process_state(pid); }));
  EXPECT_TRUE(turn_until([&, pid = pid] {
    return !page_call(*app, "plugin:shell|kill", {{"pid", pid}}).resolved;
  }));
}

TEST_F(ShellCompanionsTest, TheToolEntriesRunTheStandIns) {
  EXPECT_EQ(execute_entry("excludedportrange").at("code"), 0);
  auto uuid = page_call(*app, "plugin:shell|execute", {{"program", "get-uuid"}});
  EXPECT_TRUE(uuid.text.starts_with("\"get-uuid\" cannot be run: ")) << uuid.text;
  // A bad command line: sysproxy says how to use it and changes nothing.
  auto sysproxy = page_call(*app, "plugin:shell|execute",
                            {{"program", "sysproxy"},
                             {"args", {"bogus"}},
                             {"options", {{"sidecar", true}, {"cwd", work.path()}}}});
  ASSERT_TRUE(sysproxy.resolved) << sysproxy.text;
  Json result = Json::parse(sysproxy.text);
  EXPECT_EQ(result.at("code"), 2);
  EXPECT_NE(result.at("stderr").get<std::string>().find("usage: sysproxy"), std::string::npos)
      << result;
}

}  // namespace
}  // namespace vantori
