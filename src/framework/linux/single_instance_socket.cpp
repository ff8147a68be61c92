/*
 * Lets one copy of an app per user act as the first. A non-blocking flock on "<identifier>-sim" in
 * a per-user directory decides which copy is first, and that copy listens on the Unix socket
 * "<identifier>-sic" beside it. Later copies send it one message with hand_over and learn whether
 * it was handled from a one-byte reply. Each message is an 8-byte header of two little-endian
 * 32-bit words, the tag and then the length, followed by the bytes. Every accepted connection gets
 * a read source and a deadline timer on the main context captured by listen, and drop tears down
 * both. open must come first; only the copy that took the lock should then call listen.
 */
#include "framework/linux/single_instance_socket.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "framework/fatal_fault.h"

namespace vantori::framework {
namespace linux_gtk {
namespace {

// For identifier "app" in "/run/user/1000" these give the lock "/run/user/1000/app-sim" and the
// socket "/run/user/1000/app-sic".
constexpr std::string_view kLockSuffix = "-sim";
constexpr std::string_view kSocketSuffix = "-sic";
// The tag word followed by the length word.
constexpr std::size_t kHeaderSize = 8;
// Far above any command line; a message announcing more is not from a copy of ours.
constexpr std::uint32_t kMessageLimit = 16u << 20;
// Connections the kernel queues before they are accepted.
constexpr int kBacklog = 16;
// Sent only after the handler has returned; hand_over treats any single byte received as success.
constexpr char kAcknowledgement = 1;

Failure system_failure(const std::string& what, int error) {
  return failure(what + ": " + std::strerror(error));
}

// Little-endian: byte `at` is the lowest, so "\x05\x01\x00\x00" reads as 0x105 = 261. The caller
// ensures four bytes exist from `at`.
std::uint32_t read_u32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Lowest byte first, matching read_u32; 261 appends 05 01 00 00.
void append_u32(std::string& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// SO_PEERCRED gives the peer's credentials from when it connected. A failure to read them counts
// as another user.
bool peer_is_this_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::geteuid();
}

// Loops over partial sends. MSG_NOSIGNAL makes a closed peer give EPIPE instead of raising
// SIGPIPE. Any error other than EINTR, EAGAIN on a non-blocking socket included, returns false.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// The caller must already know the path fits sun_path with its terminator, which the memcpy copies
// too; open checks this.
sockaddr_un socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

}  // namespace

// XDG_RUNTIME_DIR is used as it is when set and non-empty. Otherwise the directory is
// "<fallback_base>/<identifier>-<uid>", for example "/tmp/app-1000", made with mode 0700. An
// existing one is accepted only after the checks below.
Result<std::string> instance_directory(const char* runtime_dir, const std::string& fallback_base,
                                       std::string_view identifier, uid_t user) {
  if (runtime_dir != nullptr && *runtime_dir != '\0') return std::string(runtime_dir);
  std::string directory =
      fallback_base + "/" + std::string(identifier) + "-" + std::to_string(user);
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    return system_failure("the directory " + directory + " cannot be made", errno);
  }
  struct stat status {};
  // lstat does not follow a symlink, so a link planted under that name fails the S_ISDIR test.
  if (::lstat(directory.c_str(), &status) != 0) {
    return system_failure("the directory " + directory + " cannot be read", errno);
  }
  // Anyone may create names under a shared base, so the directory must be the user's alone.
  if (!S_ISDIR(status.st_mode) || status.st_uid != user || (status.st_mode & 077) != 0) {
    return failure("the directory " + directory + " is not a private directory of this user");
  }
  return directory;
}

// One accepted peer. `owner` lets the static callbacks reach the socket; `received` gathers bytes
// until a whole message has arrived.
struct SingleInstanceSocket::Connection {
  SingleInstanceSocket* owner;
  int fd;
  GSource* source = nullptr;
  GSource* deadline = nullptr;
  std::string received;
};

Result<std::unique_ptr<SingleInstanceSocket>> SingleInstanceSocket::open(
    const std::string& directory, std::string_view identifier,
    std::chrono::milliseconds message_deadline) {
  std::string socket_path = directory + "/" + std::string(identifier) + std::string(kSocketSuffix);
  // The path plus its terminator must fit in sun_path.
  if (socket_path.size() >= sizeof(sockaddr_un::sun_path)) {
    return failure("the socket path " + socket_path + " is too long");
  }
  std::string lock_path = directory + "/" + std::string(identifier) + std::string(kLockSuffix);
  // O_NOFOLLOW refuses a symlink at the lock path; O_CREAT lets the first copy create the file.
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return system_failure("the lock " + lock_path + " cannot be opened", errno);
  // Success means this copy is the first. EWOULDBLOCK means another copy holds the lock, which is
  // no error and gives locked_ false. The kernel drops the lock when the fd closes or the holder
  // dies, so an ended copy leaves none behind.
  bool locked = ::flock(lock_fd, LOCK_EX | LOCK_NB) == 0;
  if (!locked && errno != EWOULDBLOCK) {
    int error = errno;
    ::close(lock_fd);
    return system_failure("the lock " + lock_path + " cannot be taken", error);
  }
  return std::unique_ptr<SingleInstanceSocket>(
      new SingleInstanceSocket(std::move(socket_path), message_deadline, lock_fd, locked));
}

SingleInstanceSocket::SingleInstanceSocket(std::string socket_path,
                                           std::chrono::milliseconds message_deadline, int lock_fd,
                                           bool locked)
    : socket_path_(std::move(socket_path)),
      message_deadline_(message_deadline),
      lock_fd_(lock_fd),
      locked_(locked) {}

// Iterates a copy because drop erases from connections_. Only a copy that listened unlinks the
// socket, so one that merely handed over never removes the first copy's. Closing lock_fd_ releases
// the flock.
SingleInstanceSocket::~SingleInstanceSocket() {
  for (auto* connection : std::vector<Connection*>(connections_)) drop(connection);
  if (listen_source_ != nullptr) {
    g_source_destroy(listen_source_);
    g_source_unref(listen_source_);
  }
  if (listen_fd_ >= 0) {
    ::unlink(socket_path_.c_str());
    ::close(listen_fd_);
  }
  if (main_context_ != nullptr) g_main_context_unref(main_context_);
  ::close(lock_fd_);
}

// Connects, refuses a peer of another user, sends header and message, then blocks until one byte
// arrives. It returns true only then; a listener that closes the connection without replying, for
// example after its deadline, gives false.
bool SingleInstanceSocket::hand_over(std::uint32_t tag, std::string_view message) {
  // A message over the limit would be refused by the listener anyway, so it is not sent.
  if (message.size() > kMessageLimit) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address = socket_address(socket_path_);
  bool handled = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      peer_is_this_user(fd)) {
    std::string bytes;
    append_u32(bytes, tag);
    append_u32(bytes, static_cast<std::uint32_t>(message.size()));
    bytes.append(message);
    if (send_all(fd, bytes)) {
      char answer = 0;
      ssize_t received;
      do {
        received = ::recv(fd, &answer, 1, 0);
      } while (received < 0 && errno == EINTR);
      handled = received == 1;
    }
  }
  ::close(fd);
  return handled;
}

Result<void> SingleInstanceSocket::listen(MessageHandler on_message) {
  on_message_ = std::move(on_message);
  // The lock is ours, so a socket file here was left by a copy that has ended.
  if (::unlink(socket_path_.c_str()) != 0 && errno != ENOENT) {
    return system_failure("the socket " + socket_path_ + " cannot be replaced", errno);
  }
  // Non-blocking, so the accept loop in on_listener_ready ends with EAGAIN instead of blocking.
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) return system_failure("no socket", errno);
  sockaddr_un address = socket_address(socket_path_);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, kBacklog) != 0) {
    int error = errno;
    ::close(listen_fd_);
    listen_fd_ = -1;
    return system_failure("cannot listen on " + socket_path_, error);
  }
  // Referenced and used for every connection's sources, so all callbacks run on the thread that
  // called listen.
  main_context_ = g_main_context_ref_thread_default();
  listen_source_ = g_unix_fd_source_new(listen_fd_, G_IO_IN);
  // No destroy notify: the destructor destroys this source, so it never fires after the object is
  // gone.
  g_source_set_callback(listen_source_, G_SOURCE_FUNC(&SingleInstanceSocket::on_listener_ready),
                        this, nullptr);
  g_source_attach(listen_source_, main_context_);
  return {};
}

// Accepts every pending connection in one wakeup and stops at the first error other than EINTR or
// ECONNABORTED. It returns CONTINUE to keep listening.
gboolean SingleInstanceSocket::on_listener_ready(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<SingleInstanceSocket*>(data);
  while (true) {
    int fd = ::accept4(self->listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;  // nothing more waiting
    }
    if (!peer_is_this_user(fd)) {
      ::close(fd);  // another user's process is never heard
      continue;
    }
    // Two sources watch each connection; whichever acts first calls drop, which destroys the other
    // as well.
    auto* connection = new Connection{self, fd, nullptr, nullptr, {}};
    connection->source =
        g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_callback(connection->source,
                          G_SOURCE_FUNC(&SingleInstanceSocket::on_connection_ready), connection,
                          nullptr);
    g_source_attach(connection->source, self->main_context_);
    // A peer that never finishes its message would otherwise hold the connection for the run.
    connection->deadline =
        g_timeout_source_new(static_cast<guint>(self->message_deadline_.count()));
    g_source_set_callback(connection->deadline, &SingleInstanceSocket::on_connection_late,
                          connection, nullptr);
    g_source_attach(connection->deadline, self->main_context_);
    self->connections_.push_back(connection);
  }
  return G_SOURCE_CONTINUE;
}

// Reads until EAGAIN, then judges the whole buffer. With tag 7 and length 5, 13 bytes run the
// handler and reply. 12 bytes wait for more by returning CONTINUE, and 14 bytes drop the
// connection with no reply.
gboolean SingleInstanceSocket::on_connection_ready(gint fd, GIOCondition, gpointer data) {
  auto* connection = static_cast<Connection*>(data);
  SingleInstanceSocket* self = connection->owner;
  char buffer[65536];
  while (true) {
    ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
    if (received > 0) {
      connection->received.append(buffer, static_cast<std::size_t>(received));
      // Caps the buffer at header plus limit so a peer cannot grow it further.
      if (connection->received.size() > kHeaderSize + kMessageLimit) break;
      continue;
    }
    if (received < 0 && errno == EINTR) continue;
    // Everything available now has been read.
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const std::string& bytes = connection->received;
      if (bytes.size() < kHeaderSize) return G_SOURCE_CONTINUE;
      std::uint32_t length = read_u32(bytes, 4);
      if (length > kMessageLimit) break;
      if (bytes.size() < kHeaderSize + length) return G_SOURCE_CONTINUE;
      if (bytes.size() > kHeaderSize + length) break;  // more than one message: not ours
      std::uint32_t tag = read_u32(bytes, 0);
      std::string message = bytes.substr(kHeaderSize);
      // The reply below is sent only after this returns, which is why hand_over's true means
      // handled.
      run_guarded([&] { self->on_message_(tag, std::move(message)); });
      send_all(fd, std::string_view(&kAcknowledgement, 1));
      break;
    }
    // A return of 0 means the peer closed before a whole message; no reply is sent.
    break;  // the peer went away or the socket failed
  }
  // Every path but waiting for more bytes ends here.
  self->drop(connection);
  return G_SOURCE_REMOVE;
}

// The deadline fired first: the connection is closed with no reply, so hand_over returns false.
gboolean SingleInstanceSocket::on_connection_late(gpointer data) {
  auto* connection = static_cast<Connection*>(data);
  connection->owner->drop(connection);
  return G_SOURCE_REMOVE;
}

// The connection must still be in connections_. Once drop returns it is freed, so callers return
// at once without touching it.
void SingleInstanceSocket::drop(Connection* connection) {
  g_source_destroy(connection->source);
  g_source_unref(connection->source);
  g_source_destroy(connection->deadline);
  g_source_unref(connection->deadline);
  ::close(connection->fd);
  connections_.erase(std::find(connections_.begin(), connections_.end(), connection));
  delete connection;
}

}  // namespace linux_gtk

namespace facilities {

// Calls open with its default message deadline.
Result<std::unique_ptr<InstanceChannel>> open_instance_channel(std::string_view identifier) {
  auto directory = linux_gtk::instance_directory(std::getenv("XDG_RUNTIME_DIR"), "/tmp", identifier,
                                                 ::geteuid());
  if (!directory) return failure(std::move(directory).error());
  auto socket = linux_gtk::SingleInstanceSocket::open(*directory, identifier);
  if (!socket) return failure(std::move(socket).error());
  return std::unique_ptr<InstanceChannel>(std::move(*socket));
}

// /proc/self/cmdline separates arguments with NULs and ends with one. "app\0--x\0" gives {"app",
// "--x"}: the trailing NUL adds no empty argument, while "a\0\0b\0" keeps an empty one in the
// middle. An unreadable file gives an empty vector.
std::vector<std::string> process_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < cmdline.size()) {
    std::size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    args.push_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// Starts with 4096 bytes and doubles on ERANGE. Any other error, such as a removed working
// directory, gives nullopt.
std::optional<std::string> working_directory() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

}  // namespace facilities
}  // namespace vantori::framework
