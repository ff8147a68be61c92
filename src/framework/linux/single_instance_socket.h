#pragma once

#include <glib.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/facilities/single_instance.h"
#include "framework/peer.h"
#include "result/result.h"

namespace vantori::framework::linux_gtk {

// Where the guard of `identifier` lives: `runtime_dir` ($XDG_RUNTIME_DIR) when it is set and
// not empty, else the user's own directory under `fallback_base`, created with mode 0700.
// Fails when that directory cannot be made or is not the user's alone.
Result<std::string> instance_directory(const char* runtime_dir, const std::string& fallback_base,
                                       std::string_view identifier, uid_t user);

// The guard over a Unix-domain socket: the running copy holds an exclusive lock on
// "<identifier>-sim" in the directory for as long as it lives (the kernel drops it with the
// process, so a crashed copy leaves nothing that blocks the next start) and listens on
// "<identifier>-sic". Both ends accept only a peer of the same user.
//
// A message on the socket is the tag and the byte count (4 bytes each, little endian) and the
// bytes; the running copy answers with one byte once the message has been handled. A
// connection whose message has not arrived whole within the message deadline is dropped.
class SingleInstanceSocket final : public facilities::InstanceChannel {
 public:
  static constexpr std::chrono::milliseconds kMessageDeadline = std::chrono::seconds(5);

  // Takes the lock when it is free; fails when the lock file cannot be opened.
  static Result<std::unique_ptr<SingleInstanceSocket>> open(
      const std::string& directory, std::string_view identifier,
      std::chrono::milliseconds message_deadline = kMessageDeadline);
  ~SingleInstanceSocket() override;
  SingleInstanceSocket(const SingleInstanceSocket&) = delete;
  SingleInstanceSocket& operator=(const SingleInstanceSocket&) = delete;

  bool running_copy() const override { return locked_; }
  bool hand_over(std::uint32_t tag, std::string_view message) override;
  // Replaces a socket file left by a copy that ended without removing it. Runs the handler
  // from the calling thread's main context. Fails when it cannot listen.
  Result<void> listen(MessageHandler on_message) override;

 private:
  template <class>
  friend struct testing::Peer;
  struct Connection;
  SingleInstanceSocket(std::string socket_path, std::chrono::milliseconds message_deadline,
                       int lock_fd, bool locked);
  static gboolean on_listener_ready(gint fd, GIOCondition, gpointer self);
  static gboolean on_connection_ready(gint fd, GIOCondition, gpointer connection);
  static gboolean on_connection_late(gpointer connection);
  void drop(Connection* connection);

  std::string socket_path_;
  std::chrono::milliseconds message_deadline_;
  int lock_fd_;
  bool locked_;
  int listen_fd_ = -1;
  GSource* listen_source_ = nullptr;
  GMainContext* main_context_ = nullptr;
  MessageHandler on_message_;
  std::vector<Connection*> connections_;
};

}  // namespace vantori::framework::linux_gtk
