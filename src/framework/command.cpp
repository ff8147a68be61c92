/*
 * Turns the JSON arguments of page calls into typed values and settles each call through a Reply.
 * Each ArgumentReader checks the JSON type and range and, on failure, returns a description of
 * what it found, which invalid_argument_text wraps with the command and key. Copies of a Reply
 * share one atomic flag, so only the first resolve or reject to claim it reaches the sink. An
 * answer that cannot be written or parsed as JSON becomes a rejection before any claim is made.
 */
#include "framework/command.h"

#include <limits>

namespace vantori::framework {
namespace {

// Describes a found value for error text, with numbers shown as written: -3 gives "the negative
// number -3" and 2.5 gives "the fraction 2.5".
std::string kind_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::number_float:
      return "the fraction " + value.dump();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() < 0 ? "the negative number " + value.dump()
                                           : "the number " + value.dump();
    case Json::value_t::number_unsigned:
      return "the number " + value.dump();
    default:
      return "an unreadable value";
  }
}

template <class Unsigned>
Result<Unsigned> read_unsigned(const Json& value, std::string_view type_name) {
  // Accepts unsigned values and signed integers of zero or more; a value parsed as 3.0 is
  // number_float and is refused.
  bool whole_non_negative =
      value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
  if (!whole_non_negative) {
    return failure("expected " + std::string(type_name) + ", found " + kind_of(value));
  }
  auto number = value.get<std::uint64_t>();
  // For example, 70000 read as std::uint16_t fails with "70000 is out of range for an unsigned
  // 16-bit integer"; for std::uint64_t this test cannot fail.
  if (number > std::numeric_limits<Unsigned>::max()) {
    return failure(value.dump() + " is out of range for " + std::string(type_name));
  }
  return static_cast<Unsigned>(number);
}

// The JSON library's message without its "[json.exception...]" tag.
std::string message_of(const Json::exception& error) {
  std::string_view what = error.what();
  // Keeps the text after the first ']' and the space that follows it.
  return std::string(what.substr(what.find(']') + 2));
}

// Why the text does not parse as JSON.
std::string parse_failure(const std::string& text) {
  try {
    // Parses again only to capture the library's message; text that parses yields an empty string.
    [[maybe_unused]] Json value = Json::parse(text);
  } catch (const Json::exception& error) {
    return message_of(error);
  }
  return {};
}

}  // namespace

Reply::Reply(std::shared_ptr<ReplySink> sink)
    : sink_(std::move(sink)), answered_(std::make_shared<std::atomic<bool>>(false)) {}

// exchange returns the previous value, so only the first caller on any thread gets true.
bool Reply::claim() { return !answered_->exchange(true); }

void Reply::resolve(const Json& value) {
  std::string text;
  try {
    // Dumping before claim() means a dump failure still leaves the call open for the rejection
    // below.
    text = value.dump();
  } catch (const Json::exception& error) {
    // The writer refuses text that is not UTF-8; its message says where.
    reject("the answer cannot be written as JSON: " + message_of(error));
    return;
  }
  // Once another answer has claimed the call, this one is dropped without notice.
  if (claim()) sink_->resolve(std::move(text));
}

void Reply::resolve_json_text(std::string json_text) {
  // The page parses the answer; one it cannot parse would leave its call unsettled.
  if (!Json::accept(json_text)) {
    reject("the answer is not valid JSON text: " + parse_failure(json_text));
    return;
  }
  if (claim()) sink_->resolve(std::move(json_text));
}

void Reply::reject(std::string text) {
  if (claim()) sink_->reject(std::move(text));
}

Result<std::uint16_t> ArgumentReader<std::uint16_t>::read(const Json& value) {
  return read_unsigned<std::uint16_t>(value, "an unsigned 16-bit integer");
}

Result<std::uint64_t> ArgumentReader<std::uint64_t>::read(const Json& value) {
  return read_unsigned<std::uint64_t>(value, "an unsigned 64-bit integer");
}

Result<std::int32_t> ArgumentReader<std::int32_t>::read(const Json& value) {
  constexpr std::string_view kTypeName = "a 32-bit integer";
  if (!value.is_number_integer()) {
    return failure("expected " + std::string(kTypeName) + ", found " + kind_of(value));
  }
  using Limits = std::numeric_limits<std::int32_t>;
  // is_number_integer also holds for unsigned values, so those are checked against the maximum
  // alone; signed ones against both bounds, e.g. 3000000000 is refused and -5 accepted.
  bool in_range = value.is_number_unsigned()
                      ? value.get<std::uint64_t>() <= std::uint64_t{Limits::max()}
                      : value.get<std::int64_t>() >= Limits::min() &&
                            value.get<std::int64_t>() <= Limits::max();
  if (!in_range) return failure(value.dump() + " is out of range for " + std::string(kTypeName));
  // Reading as int64_t is exact here because the value is within the int32_t bounds.
  return static_cast<std::int32_t>(value.get<std::int64_t>());
}

Result<bool> ArgumentReader<bool>::read(const Json& value) {
  if (!value.is_boolean()) return failure("expected a boolean, found " + kind_of(value));
  return value.get<bool>();
}

Result<std::string> ArgumentReader<std::string>::read(const Json& value) {
  if (!value.is_string()) return failure("expected a string, found " + kind_of(value));
  return value.get<std::string>();
}

// For example, ("open", "path", "the key is missing") gives "invalid argument `path` for command
// `open`: the key is missing".
std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view description) {
  return "invalid argument `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(description);
}

std::string unknown_command_text(std::string_view command) {
  return "no command is named \"" + std::string(command) + "\"";
}

}  // namespace vantori::framework
