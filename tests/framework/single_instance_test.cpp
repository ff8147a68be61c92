/*
 * Tests the single-instance guard at three levels: the hand-over message codec, the Linux pieces
 * that choose a private directory and open a lock and socket in it, and the facility that drives a
 * channel through the app's prepare and initialize steps. The Listening fixture opens the running
 * copy's socket in a fresh directory and listens in the default GLib main context. Later copies
 * hand over from a second thread or a forked child, so this thread can keep dispatching the loop
 * that serves the running copy. FakeChannel stands in for the socket in facility tests, and every
 * copy of it shares one handler slot, so a test can call whatever the facility registered.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include "framework/facilities/facilities.h"
#include "framework/linux/single_instance_socket.h"
#include "support/fake_app.h"
#include "support/peers.h"

namespace vantori {
namespace {

namespace fs = std::filesystem;
using framework::facilities::ChannelOpener;
using framework::facilities::decode_hand_over;
using framework::facilities::encode_hand_over;
using framework::facilities::HandOver;
using framework::facilities::InstanceChannel;
using framework::facilities::kHandOverTag;
using framework::linux_gtk::instance_directory;
using framework::linux_gtk::SingleInstanceSocket;

constexpr const char* kIdentifier = "com.zq.vantor";

// The working directory comes first, then one bar, then the arguments joined by bars, then a NUL.
// For {"/bin/p", "a", ""} the join is "/bin/p|a|", which gives 7 + 1 + 9 + 1 = 18 bytes. With no
// arguments only the bar and the NUL follow the directory.
TEST(HandOverMessage, IsTheDirectoryThenTheArgumentsJoinedByBarsAndANul) {
  EXPECT_EQ(encode_hand_over("/home/u", {"/bin/p", "a", ""}),
            std::string("/home/u|/bin/p|a|\0", 18));
  EXPECT_EQ(encode_hand_over("", {}), std::string("|\0", 2));
}

// Decoding stops at the first NUL, or reads the whole string if there is none. The text before the
// first bar is the directory, and the rest is split at every bar. So a bar inside an argument is
// not preserved. In the second case the body "/bin/p|a|b|||" splits into six fields: "a|b" becomes
// two, and the lone "|" adds two empty ones. With no bar at all, everything is the directory and
// there are no arguments.
TEST(HandOverMessage, IsReadUpToItsNulAndSplitAtEveryBar) {
  const std::vector<std::pair<std::string, HandOver>> cases = {
      {encode_hand_over("/home/u", {"/bin/p", "a b"}), {{"/bin/p", "a b"}, "/home/u"}},
      {encode_hand_over("/d", {"/bin/p", "a|b", "", "|"}),
       {{"/bin/p", "a", "b", "", "", ""}, "/d"}},
      {encode_hand_over("", {"/bin/p"}), {{"/bin/p"}, ""}},
      {std::string("/d|p\0|ignored", 13), {{"p"}, "/d"}},
      {"/d|p", {{"p"}, "/d"}},  // no NUL: all of it
      {"/only", {{}, "/only"}},
      {"", {{}, ""}},
      // Each broken UTF-8 sequence becomes one U+FFFD.
      {"/d|\xFFx|\xE6\x97|\xC0\xAF|\xED\xA0\x80|中",
       {{"\uFFFDx", "\uFFFD", "\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD", "中"}, "/d"}},
  };
  for (const auto& [message, expected] : cases) {
    HandOver read = decode_hand_over(message);
    EXPECT_EQ(read.cwd, expected.cwd) << message;
    EXPECT_EQ(read.args, expected.args) << message;
  }
}

// A fresh directory for one test, removed afterwards.
class TempDir {
 public:
  // mkdtemp fills in the XXXXXX in place inside pattern's buffer, creates the directory with mode
  // 0700, and returns that same buffer, which path_ then copies.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vantori-guard-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  // remove_all deletes whatever the test left inside, such as directories, sockets and symlinks.
  // It does not follow symlinks into their targets.
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// What a Result failed with, or what it holds when it did not fail.
std::string refusal(const Result<std::string>& outcome) {
  return outcome ? "(not refused: " + *outcome + ")" : outcome.error();
}

// A non-empty runtime directory is returned as given. The fallback base "/unused" is never looked
// at, so it need not exist.
TEST(InstanceDirectory, IsTheRuntimeDirectoryWhenThereIsOne) {
  auto directory = instance_directory("/run/user/7", "/unused", kIdentifier, 7);
  ASSERT_TRUE(directory.ok()) << directory.error();
  EXPECT_EQ(*directory, "/run/user/7");
}

TEST(InstanceDirectory, OtherwiseAPrivateDirectoryOfTheUserIsMade) {
  TempDir base;
  // The loop runs once with a null runtime directory and once with an empty one. The second pass
  // finds the directory the first pass made, so an existing private directory is accepted as well
  // as a new one.
  for (const char* runtime : {static_cast<const char*>(nullptr), ""}) {
    auto directory = instance_directory(runtime, base.path(), kIdentifier, ::geteuid());
    ASSERT_TRUE(directory.ok()) << directory.error();
    const std::string& made = *directory;
    EXPECT_EQ(made, base.path() + "/com.zq.vantor-" + std::to_string(::geteuid()));
    struct stat status {};
    // lstat, not stat, so a symlink standing in the directory's place would fail S_ISDIR here.
    ASSERT_EQ(::lstat(made.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    // Only the permission bits are compared, and they must be exactly owner read, write and
    // search.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
  }
}

// Each block sets up one refusal: a 0755 directory, a symlink in the directory's place, and a
// directory checked against a different uid. The message always names the path built from the uid
// passed in.
TEST(InstanceDirectory, RefusesADirectoryOthersCouldReachOrAnotherUserOwns) {
  uid_t user = ::geteuid();
  std::string name = "com.zq.vantor-" + std::to_string(user);
  auto not_private = [](const TempDir& base, uid_t owner) {
    return "the directory " + base.path() + "/com.zq.vantor-" + std::to_string(owner) +
           " is not a private directory of this user";
  };
  {
    TempDir base;
    fs::create_directory(base.path() + "/" + name);
    fs::permissions(base.path() + "/" + name, fs::perms(0755));
    EXPECT_EQ(refusal(instance_directory(nullptr, base.path(), kIdentifier, user)),
              not_private(base, user));
  }
  {
    TempDir base, elsewhere;
    fs::permissions(elsewhere.path(), fs::perms(0700));
    // The link's target is itself private (0700), so the refusal can only come from the entry
    // being a link.
    fs::create_directory_symlink(elsewhere.path(), base.path() + "/" + name);
    EXPECT_EQ(refusal(instance_directory(nullptr, base.path(), kIdentifier, user)),
              not_private(base, user));
  }
  {
    TempDir base;
    fs::create_directory(base.path() + "/" + name);
    fs::permissions(base.path() + "/" + name, fs::perms(0700));
    // The directory is this user's own and mode 0700, but user + 1 is passed as the owner. The
    // expected path therefore ends in user + 1, a name that was never created.
    EXPECT_EQ(refusal(instance_directory(nullptr, base.path(), kIdentifier, user + 1)),
              not_private(base, user + 1));
  }
}

// The guard's socket in `directory`, as a copy of the program opens it.
std::unique_ptr<SingleInstanceSocket> open_socket(
    const std::string& directory,
    std::chrono::milliseconds message_deadline = SingleInstanceSocket::kMessageDeadline) {
  // The identifier names the socket and lock files inside directory. message_deadline is how long
  // the listener waits for a connection's full message.
  auto socket = SingleInstanceSocket::open(directory, kIdentifier, message_deadline);
  EXPECT_TRUE(socket.ok()) << socket.error();
  return std::move(socket).value();  // a socket that cannot be opened ends the test here
}

TEST(InstanceSocket, CannotBeOpenedWhereNoSocketOrLockCanBe) {
  TempDir base;
  // The 100-character component pushes the socket path past what sockaddr_un's sun_path can hold.
  // This directory does not exist either, yet the length error is the one reported, so the length
  // is checked before the lock is opened.
  std::string deep = base.path() + "/" + std::string(100, 'd');
  std::string missing = base.path() + "/missing";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {deep, "the socket path " + deep + "/com.zq.vantor-sic is too long"},
      {missing,
       "the lock " + missing + "/com.zq.vantor-sim cannot be opened: No such file or directory"},
  };
  for (const auto& [directory, expected] : cases) {
    auto socket = SingleInstanceSocket::open(directory, kIdentifier);
    ASSERT_FALSE(socket.ok()) << directory;
    EXPECT_EQ(socket.error(), expected);
  }
}

// Runs the default main context until `done` holds.
template <class Done>
void iterate_until(Done done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// Filled in by the listener's callback on the loop thread. count shows how many messages arrived,
// and tag and message hold only the last one.
struct Received {
  std::uint32_t tag = 0;
  std::string message;
  int count = 0;
};

// The running copy's socket, listening in this thread's main context.
class Listening : public ::testing::Test {
 protected:
  // The first open in the fixture's directory takes the lock, so it must report itself as the
  // running copy before it listens.
  void listen(std::chrono::milliseconds message_deadline = SingleInstanceSocket::kMessageDeadline) {
    running = open_socket(dir.path(), message_deadline);
    ASSERT_TRUE(running->running_copy());
    auto listening = running->listen([this](std::uint32_t tag, std::string message) {
      received.tag = tag;
      received.message = std::move(message);
      ++received.count;
    });
    ASSERT_TRUE(listening.ok()) << listening.error();
  }

  // Hands over from another thread, as a later copy would, while this one runs the loop.
  bool hand_over_from_later_copy(std::uint32_t tag, const std::string& message) {
    // The running copy opened by listen() still holds the lock, so this second open is a later
    // copy.
    auto later = open_socket(dir.path());
    EXPECT_FALSE(later->running_copy());
    std::atomic<bool> finished{false};
    bool handed = false;
    int count_when_answered = -1;
    // hand_over waits for the running copy's answer, and that answer can only come while this
    // thread dispatches the loop. So the call runs on a separate thread.
    std::thread sender([&] {
      handed = later->hand_over(tag, message);
      // Read right after hand_over returns. If the answer had come before the handler ran, this
      // value would be lower than the final count.
      count_when_answered = received.count;
      finished = true;
      // Wakes the blocking iteration so finished is rechecked even when no other source is ready.
      g_main_context_wakeup(nullptr);
    });
    iterate_until([&] { return finished.load(); });
    sender.join();
    if (handed) {
      // Only a successful hand-over has an answer whose timing can be checked.
      EXPECT_EQ(count_when_answered, received.count) << "answered before handling";
    }
    return handed;
  }

  TempDir dir;
  std::unique_ptr<SingleInstanceSocket> running;
  Received received;
};

TEST_F(Listening, ALaterCopyHandsOverAndIsAnsweredOnceItIsHandled) {
  listen();
  std::string message = encode_hand_over("/home/u", {"/bin/p", "a|b"});
  EXPECT_TRUE(hand_over_from_later_copy(kHandOverTag, message));
  EXPECT_EQ(received.count, 1);
  EXPECT_EQ(received.tag, kHandOverTag);
  EXPECT_EQ(received.message, message);

  // A 1 MiB payload with the arbitrary tag 7 checks that any tag passes through unchanged and that
  // a large message arrives whole.
  std::string large(1 << 20, 'x');
  EXPECT_TRUE(hand_over_from_later_copy(7, large));
  EXPECT_EQ(received.count, 2);
  EXPECT_EQ(received.tag, 7u);
  EXPECT_EQ(received.message, large);
}

TEST_F(Listening, TheLockPassesOnWhenTheRunningCopyEnds) {
  listen();
  // Destroying the running copy releases its lock, so the next open in the same directory becomes
  // the running copy.
  running.reset();
  EXPECT_TRUE(open_socket(dir.path())->running_copy());
}

TEST_F(Listening, WithNoCopyListeningNothingIsHandedOver) {
  // holder takes the lock but never listens, so no one accepts on the socket path.
  auto holder = open_socket(dir.path());  // holds the lock, never listens
  EXPECT_FALSE(hand_over_from_later_copy(kHandOverTag, "x"));
  // The socket file of a copy that has gone: connecting is refused.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = dir.path() + "/com.zq.vantor-sic";
  std::strcpy(address.sun_path, path.c_str());
  // bind creates the socket file. Closing it without ever listening leaves a file whose
  // connections are refused.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  EXPECT_FALSE(hand_over_from_later_copy(kHandOverTag, "x"));
}

TEST_F(Listening, ASocketLeftByAKilledCopyIsTakenOver) {
  pid_t child = ::fork();
  // The child opens and listens as the running copy, then SIGKILLs itself, so no cleanup runs and
  // the socket file stays behind. If opening or listening fails it exits with 1 instead, and the
  // WIFSIGNALED assertion then fails.
  if (child == 0) {
    auto killed = SingleInstanceSocket::open(dir.path(), kIdentifier);
    if (!killed || !(*killed)->listen([](std::uint32_t, std::string) {})) ::_exit(1);
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(fs::exists(dir.path() + "/com.zq.vantor-sic"));
  // The new running copy must listen despite the stale socket file and must then receive
  // hand-overs.
  listen();
  EXPECT_TRUE(hand_over_from_later_copy(kHandOverTag, "after"));
  EXPECT_EQ(received.message, "after");
}

// Whether the running copy closes the connection within `seconds`, while its loop runs.
bool closed_by_peer(int fd, int seconds = 20) {
  // Each pass runs one non-blocking iteration so the running copy can act, then tries a
  // non-blocking recv. recv returns 0 only on an orderly close, and -1 (nothing to read yet) keeps
  // the loop polling about every millisecond until the deadline.
  gint64 end = g_get_monotonic_time() + gint64{seconds} * G_USEC_PER_SEC;
  while (g_get_monotonic_time() < end) {
    g_main_context_iteration(nullptr, FALSE);
    char byte;
    if (::recv(fd, &byte, 1, MSG_DONTWAIT) == 0) return true;
    g_usleep(1000);
  }
  return false;
}

TEST_F(Listening, AConnectionWhoseMessageDoesNotArriveInTimeIsDropped) {
  // A 100 ms deadline keeps each stalled connection short. The cases send nothing, an incomplete
  // header, and a header whose announced length exceeds the bytes that follow.
  listen(std::chrono::milliseconds(100));
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"nothing sent", ""},
      {"half a header", std::string("\x06\x06", 2)},
      {"fewer bytes than announced", std::string("\x06\x06\0\0\x0a\0\0\0abc", 11)},
  };
  for (const auto& [what, sent] : cases) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path,
                testing::Peer<SingleInstanceSocket>::socket_path(*running).c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << what;
    // MSG_NOSIGNAL keeps a connection the peer has already closed from raising SIGPIPE. Sending
    // the empty case returns 0, which matches its size.
    ASSERT_EQ(::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL), ssize_t(sent.size())) << what;
    EXPECT_TRUE(closed_by_peer(fd)) << what;
    ::close(fd);
  }
  // No partial message reaches the handler, and a normal hand-over afterwards shows the listener
  // still accepts connections.
  EXPECT_EQ(received.count, 0);
  EXPECT_TRUE(hand_over_from_later_copy(kHandOverTag, "still heard"));
}

TEST_F(Listening, AnotherUsersProcessIsNotHeard) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  listen();
  // Opening the directory and socket to everyone means the filesystem does not stop the other
  // user. Only the running copy's own check can turn the connection away.
  fs::permissions(dir.path(), fs::perms(0755));
  fs::permissions(testing::Peer<SingleInstanceSocket>::socket_path(*running), fs::perms(0777));
  pid_t child = ::fork();
  if (child == 0) {
    // The group is dropped before the user, because once the uid is no longer root the process
    // cannot change its gid. The child's exit codes mean: 10, it could not switch user; 11, it
    // could not connect; 13, it got an answer byte; 0, it was dropped unanswered.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path,
                testing::Peer<SingleInstanceSocket>::socket_path(*running).c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(11);
    std::string frame("\x06\x06\0\0\x02\0\0\0x\0", 10);  // tag 1542, 2 bytes
    // The running copy may drop the connection before or after the frame arrives.
    (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    char answer;
    ::_exit(::recv(fd, &answer, 1, 0) == 1 ? 13 : 0);  // dropped without an answer
  }
  int status = -1;
  // Polls for the child's exit while dispatching the loop, so the running copy can reject the
  // connection. It sleeps briefly whenever nothing was dispatched.
  while (::waitpid(child, &status, WNOHANG) != child) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(received.count, 0);
}

// A channel whose answers the test sets.
class FakeChannel : public framework::facilities::InstanceChannel {
 public:
  // running sets what running_copy reports and answers sets what hand_over returns. A
  // listen_failure makes listen fail with that message.
  FakeChannel(bool running, bool answers, std::optional<std::string> listen_failure = std::nullopt)
      : running_(running), answers_(answers), listen_failure_(std::move(listen_failure)) {}
  bool running_copy() const override { return running_; }
  bool hand_over(std::uint32_t tag, std::string_view message) override {
    // Checked here, as the process may end once this returns.
    HandOver sent = decode_hand_over(message);
    // The message must carry the hand-over tag along with this process's own arguments and working
    // directory. The verdict is written to stderr, where the exit and capture tests read it.
    bool expected = tag == kHandOverTag &&
                    sent.args == framework::facilities::process_arguments() &&
                    sent.cwd == framework::facilities::working_directory();
    std::cerr << (expected ? "handed over" : "wrong hand-over") << std::endl;
    return answers_;
  }
  Result<void> listen(MessageHandler on_message) override {
    if (listen_failure_) return failure(*listen_failure_);
    *handler = std::move(on_message);
    return {};
  }

  // A shared_ptr, so each copy that opener_of makes shares this one slot with the channel the test
  // holds.
  std::shared_ptr<MessageHandler> handler = std::make_shared<MessageHandler>();

 private:
  bool running_;
  bool answers_;
  std::optional<std::string> listen_failure_;
};

// One entry, of arguments and working directory, per call the facility makes to its callback.
struct Calls {
  std::vector<std::pair<std::vector<std::string>, std::string>> list;
};

// Opens a copy of `channel` for the client's identifier.
ChannelOpener opener_of(std::shared_ptr<FakeChannel> channel) {
  // Each open builds a new FakeChannel copied from the template and checks that the facility
  // passed the configured identifier.
  return [channel](std::string_view identifier) -> Result<std::unique_ptr<InstanceChannel>> {
    EXPECT_EQ(identifier, kIdentifier);
    return std::unique_ptr<InstanceChannel>(std::make_unique<FakeChannel>(*channel));
  };
}

// The guard receives a callback that records into calls, plus the opener. The identifier is set in
// the config because the opener expects it.
std::unique_ptr<framework::App> app_with_guard(ChannelOpener open_channel,
                                               std::shared_ptr<Calls> calls) {
  framework::AppParts parts;
  parts.facilities.push_back(std::make_unique<framework::facilities::SingleInstance>(
      [calls](framework::App&, std::vector<std::string> args, std::string cwd) {
        calls->list.emplace_back(std::move(args), std::move(cwd));
      },
      std::move(open_channel)));
  auto context = std::make_unique<framework::AppContext>();
  context->config.identifier = kIdentifier;
  return testing::fake_app(std::move(parts), std::move(context));
}

// The guard's two steps as the builder takes them: before the platform opens, and after.
void build_steps(framework::App& app) {
  auto prepared = app.facility("single-instance")->prepare(app.context());
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  auto initialized = app.initialize_facilities();
  ASSERT_TRUE(initialized.ok()) << initialized.error();
}

TEST(SingleInstanceFacility, TheRunningCopyCallsBackForEachHandOverWithItsTag) {
  auto channel = std::make_shared<FakeChannel>(true, false);
  auto calls = std::make_shared<Calls>();
  auto app = app_with_guard(opener_of(channel), calls);
  EXPECT_NE(app->facility("single-instance"), nullptr);
  // With a running channel, prepare opens it and initialize makes it listen, which leaves a
  // handler in the shared slot.
  build_steps(*app);
  ASSERT_TRUE(*channel->handler);
  (*channel->handler)(kHandOverTag, encode_hand_over("/d", {"/bin/p", "a|b", ""}));
  (*channel->handler)(1541, encode_hand_over("/e", {"/bin/q"}));
  // The second call uses a tag other than the hand-over tag and is ignored, so only the first is
  // recorded, with "a|b" split in two.
  ASSERT_EQ(calls->list.size(), 1u);
  EXPECT_EQ(calls->list[0].first, (std::vector<std::string>{"/bin/p", "a", "b", ""}));
  EXPECT_EQ(calls->list[0].second, "/d");
}

TEST(SingleInstanceFacilityDeathTest, ALaterCopyHandsOverAndEndsWithZero) {
  // EXPECT_EXIT runs prepare in a child process. A later copy whose hand-over is answered ends
  // there with code 0, after FakeChannel has printed its verdict.
  auto app = app_with_guard(opener_of(std::make_shared<FakeChannel>(false, true)),
                            std::make_shared<Calls>());
  // It ends while it is prepared, before anything of the platform would open.
  EXPECT_EXIT((void)app->facility("single-instance")->prepare(app->context()),
              ::testing::ExitedWithCode(0), "handed over\n");
}

// A later copy that is not answered goes on through both steps as a further copy of its own.
TEST(SingleInstanceFacility, ALaterCopyThatNoneAnswersStartsAsAFurtherCopy) {
  auto channel = std::make_shared<FakeChannel>(false, false);
  auto calls = std::make_shared<Calls>();
  auto app = app_with_guard(opener_of(channel), calls);
  ::testing::internal::CaptureStderr();
  build_steps(*app);
  // Exactly one hand-over is attempted during the two steps.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "handed over\n");
  // No handler was stored, so listen was never called.
  EXPECT_FALSE(*channel->handler);  // it does not listen
}

TEST(SingleInstanceFacility, AGuardThatCannotBeSetUpFailsThePreparationWithItsCause) {
  const std::string cause =
      "the lock /run/user/7/com.zq.vantor-sim cannot be opened: Permission "
      "denied";
  auto app = app_with_guard(
      [&](std::string_view) -> Result<std::unique_ptr<InstanceChannel>> { return failure(cause); },
      std::make_shared<Calls>());
  // The opener's message comes back from prepare unchanged.
  auto prepared = app->facility("single-instance")->prepare(app->context());
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error(), cause);
}

TEST(SingleInstanceFacility, ARunningCopyThatCannotListenFailsTheInitializationWithItsCause) {
  const std::string cause = "cannot listen on /run/user/7/com.zq.vantor-sic: Address in use";
  auto channel = std::make_shared<FakeChannel>(true, false, cause);
  auto app = app_with_guard(opener_of(channel), std::make_shared<Calls>());
  auto prepared = app->facility("single-instance")->prepare(app->context());
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  // The listen failure surfaces from initialize, after prepare has succeeded.
  auto initialized = app->initialize_facilities();
  ASSERT_FALSE(initialized.ok());
  EXPECT_EQ(initialized.error(), cause);
}

}  // namespace
}  // namespace vantori
