#include "framework/facilities/single_instance.h"

#include <cstdio>
#include <cstdlib>

#include "framework/app.h"
#include "framework/context.h"
#include "framework/facilities/facilities.h"

namespace vantori::framework::facilities {
namespace {

constexpr char kSeparator = '|';
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence at the start of `bytes`, or the length of its
// longest well-formed prefix as a negative number (at least -1) when it is broken, so each
// broken sequence becomes one U+FFFD.
int utf8_sequence(std::string_view bytes) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  int length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    if (static_cast<std::size_t>(i) >= bytes.size()) return -i;
    unsigned char next = byte(i);
    if (next < low || next > high) return -i;
    low = 0x80;
    high = 0xBF;
  }
  return length;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    int length = utf8_sequence(bytes);
    if (length > 0) {
      text.append(bytes.substr(0, length));
    } else {
      text.append(kReplacement);
      length = -length;
    }
    bytes.remove_prefix(length);
  }
  return text;
}

bool valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    int length = utf8_sequence(bytes);
    if (length < 0) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

}  // namespace

std::string encode_hand_over(std::string_view cwd, const std::vector<std::string>& args) {
  std::string message(cwd);
  message += kSeparator;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) message += kSeparator;
    message += args[i];
  }
  message += '\0';
  return message;
}

HandOver decode_hand_over(std::string_view message) {
  message = message.substr(0, message.find('\0'));
  std::string text = utf8_lossy(message);
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(kSeparator, start);
    pieces.push_back(text.substr(start, end - start));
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

void SingleInstance::prepare(const AppContext& context) {
  channel_ = open_channel_(context.config.identifier);
  if (channel_->running_copy()) return;
  std::optional<std::string> cwd = working_directory();
  if (!cwd || !valid_utf8(*cwd)) cwd = "";
  if (channel_->hand_over(kHandOverTag, encode_hand_over(*cwd, process_arguments()))) {
    // Handed over: this copy ends before it has opened the display or started the web engine.
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
  }
  // No running copy took the hand-over: start as a further copy, which guards nothing.
  channel_.reset();
}

void SingleInstance::initialize(App& app) {
  if (!channel_) return;
  channel_->listen([this, &app](std::uint32_t tag, std::string message) {
    if (tag != kHandOverTag) return;
    HandOver hand_over = decode_hand_over(message);
    if (on_second_instance_) {
      on_second_instance_(app, std::move(hand_over.args), std::move(hand_over.cwd));
    }
  });
}

}  // namespace vantori::framework::facilities
