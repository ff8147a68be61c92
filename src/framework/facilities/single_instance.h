#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/facility.h"
#include "result/result.h"

namespace vantori::framework::facilities {

// Marks a hand-over message; a message with another tag is ignored.
inline constexpr std::uint32_t kHandOverTag = 1542;

// What a later copy hands over: its arguments (executable path first) and working directory.
struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
};

// The message bytes: the working directory, "|", the arguments joined by "|", and a NUL.
std::string encode_hand_over(std::string_view cwd, const std::vector<std::string>& args);

// Reads a message up to its first NUL as UTF-8 (invalid sequences become U+FFFD) and splits
// it at every "|": the working directory, then the arguments. An argument holding "|"
// therefore arrives as several.
HandOver decode_hand_over(std::string_view message);

// The platform's side of the guard, per user and application identifier.
class InstanceChannel {
 public:
  using MessageHandler = std::function<void(std::uint32_t tag, std::string message)>;

  virtual ~InstanceChannel() = default;
  // Whether this process is the running copy, holding the guard until it ends.
  virtual bool running_copy() const = 0;
  // In a later copy: sends the message to the running copy and waits until it has been
  // handled; false when no running copy takes it.
  virtual bool hand_over(std::uint32_t tag, std::string_view message) = 0;
  // In the running copy: from now on, calls `on_message` on the main thread for every message
  // of a later copy and acknowledges it once the call returns. Fails when it cannot listen.
  virtual Result<void> listen(MessageHandler on_message) = 0;
};

using ChannelOpener =
    std::function<Result<std::unique_ptr<InstanceChannel>>(std::string_view identifier)>;

// Supplied by the backend the build selects (linux/single_instance_socket.cpp here).
// Fails when the guard cannot be set up.
Result<std::unique_ptr<InstanceChannel>> open_instance_channel(std::string_view identifier);
// This process's arguments, executable path first.
std::vector<std::string> process_arguments();
// This process's working directory; nullopt when it cannot be determined.
std::optional<std::string> working_directory();

using SecondInstanceHandler =
    std::function<void(App&, std::vector<std::string> args, std::string cwd)>;

// Keeps one copy of the program running per user. While the app is built, before the display
// is opened, a later copy hands its arguments and working directory to the running copy, waits
// until they have been handled and ends with exit code 0; so it needs no display and starts no
// web engine. The running copy calls `on_second_instance` for each hand-over. A later copy
// that finds no running copy to take its hand-over starts as a further copy.
class SingleInstance : public Facility {
 public:
  explicit SingleInstance(SecondInstanceHandler on_second_instance,
                          ChannelOpener open_channel = &open_instance_channel);

  std::string_view name() const override;
  // On the thread that builds the application: a later copy hands over and ends here.
  Result<void> prepare(const AppContext& context) override;
  // On the main thread; `on_second_instance` is called there too.
  Result<void> initialize(App& app) override;

 private:
  SecondInstanceHandler on_second_instance_;
  ChannelOpener open_channel_;
  std::unique_ptr<InstanceChannel> channel_;
};

}  // namespace vantori::framework::facilities
