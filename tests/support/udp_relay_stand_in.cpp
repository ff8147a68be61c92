#include "udp_relay_stand_in.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vantori::testing {

UdpRelayStandIn::UdpRelayStandIn(std::vector<std::string> mode_flags) {
  std::vector<std::string> args = {NODE_EXECUTABLE, UDP_RELAY_STAND_IN, "--marker", UDP_MARKER_HEX};
  args.insert(args.end(), mode_flags.begin(), mode_flags.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int out[2];
  if (::pipe(out) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const bool started = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // pid_ is set back to -1 so the destructor neither signals nor waits.
  if (!started) {
    pid_ = -1;
    ::close(out[0]);
    return;
  }
  stdout_ = ::fdopen(out[0], "r");
  char line[128] = {};
  if (std::fgets(line, sizeof line, stdout_) != nullptr) {
    // A first line that does not match, or no line at all, leaves port_ at 0.
    std::sscanf(line, "listening on 127.0.0.1:%hu", &port_);
  }
}

UdpRelayStandIn::~UdpRelayStandIn() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (stdout_ != nullptr) std::fclose(stdout_);
}

}  // namespace vantori::testing
