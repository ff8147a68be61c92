/*
 * Guards one running copy through an InstanceChannel. prepare opens the channel; in a later copy
 * it encodes the working directory and arguments into one message, hands it over and ends the
 * process. initialize then makes the running copy listen and decodes each message carrying
 * kHandOverTag for the handler. channel_ links the two calls: it is null in a further copy, and
 * initialize then does nothing.
 */
#include "framework/facilities/single_instance.h"

#include <cstdio>
#include <cstdlib>

#include "framework/app.h"
#include "framework/context.h"
#include "framework/facilities/facilities.h"
#include "text/utf8.h"

namespace vantori::framework::facilities {
namespace {

constexpr char kSeparator = '|';

}  // namespace

std::string encode_hand_over(std::string_view cwd, const std::vector<std::string>& args) {
  std::string message(cwd);
  message += kSeparator;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) message += kSeparator;
    message += args[i];
  }
  // The trailing NUL ends the message; decoding cuts at the first NUL and drops anything after it.
  message += '\0';
  return message;
}

HandOver decode_hand_over(std::string_view message) {
  message = message.substr(0, message.find('\0'));
  std::string decoded = text::utf8_lossy(message);
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t end = decoded.find(kSeparator, start);
    // When end is npos, substr takes the rest, so pieces always holds at least one entry and
    // front() is valid. For example, "/home|app|-x" gives cwd "/home" and args app and -x.
    pieces.push_back(decoded.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  HandOver hand_over;
  hand_over.cwd = std::move(pieces.front());
  hand_over.args.assign(std::make_move_iterator(pieces.begin() + 1),
                        std::make_move_iterator(pieces.end()));
  return hand_over;
}

SingleInstance::SingleInstance(SecondInstanceHandler on_second_instance, ChannelOpener open_channel)
    : on_second_instance_(std::move(on_second_instance)), open_channel_(std::move(open_channel)) {}

std::string_view SingleInstance::name() const { return kSingleInstance; }

Result<void> SingleInstance::prepare(const AppContext& context) {
  auto channel = open_channel_(context.config.identifier);
  if (!channel) return failure(std::move(channel).error());
  channel_ = std::move(*channel);
  if (channel_->running_copy()) return {};
  std::optional<std::string> cwd = working_directory();
  // An unknown or non-UTF-8 directory is sent as an empty text instead of failing the hand-over.
  if (!cwd || !text::is_valid_utf8(*cwd)) cwd = "";
  if (channel_->hand_over(kHandOverTag, encode_hand_over(*cwd, process_arguments()))) {
    // Handed over: this copy ends before it has opened the display or started the web engine.
    std::fflush(nullptr);
    // _Exit skips atexit handlers and static destructors, hence the flush of every C output stream
    // just before.
    std::_Exit(EXIT_SUCCESS);
  }
  // No running copy took the hand-over: start as a further copy, which guards nothing.
  channel_.reset();
  return {};
}

Result<void> SingleInstance::initialize(App& app) {
  if (!channel_) return {};
  return channel_->listen([this, &app](std::uint32_t tag, std::string message) {
    if (tag != kHandOverTag) return;
    HandOver hand_over = decode_hand_over(message);
    if (on_second_instance_) {
      on_second_instance_(app, std::move(hand_over.args), std::move(hand_over.cwd));
    }
  });
}

}  // namespace vantori::framework::facilities
