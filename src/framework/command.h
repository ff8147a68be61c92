#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "result/result.h"

namespace vantori::framework {

using Json = nlohmann::json;

// Where a page call's answer goes; the platform layer hands it back to the page on the thread
// that owns the window, whichever thread answers.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual void resolve(std::string json_text) = 0;
  virtual void reject(std::string text) = 0;
};

// Answers one page call exactly once; copies share the call, later answers are dropped.
// Safe to use from any thread.
class Reply {
 public:
  explicit Reply(std::shared_ptr<ReplySink> sink);

  void resolve(const Json& value);
  // Resolves with a value its owner has already written as JSON text; text that is not valid
  // JSON (UTF-8 included) rejects the call instead, saying where it fails.
  void resolve_json_text(std::string json_text);
  void reject(std::string text);
  bool answered() const { return answered_->load(); }

 private:
  bool claim();

  std::shared_ptr<ReplySink> sink_;
  std::shared_ptr<std::atomic<bool>> answered_;
};

// Reads a JSON value as T: the value, or the reader's description of what is wrong with it.
template <class T>
struct ArgumentReader;

template <>
struct ArgumentReader<std::uint16_t> {
  static Result<std::uint16_t> read(const Json& value);
};
template <>
struct ArgumentReader<std::uint64_t> {
  static Result<std::uint64_t> read(const Json& value);
};
template <>
struct ArgumentReader<std::int32_t> {
  static Result<std::int32_t> read(const Json& value);
};
template <>
struct ArgumentReader<bool> {
  static Result<bool> read(const Json& value);
};
template <>
struct ArgumentReader<std::string> {
  static Result<std::string> read(const Json& value);
};
// Any value, as it is.
template <>
struct ArgumentReader<Json> {
  static Result<Json> read(const Json& value) { return value; }
};
// The optional form: null is no value; anything else is read as T.
template <class T>
struct ArgumentReader<std::optional<T>> {
  static Result<std::optional<T>> read(const Json& value) {
    if (value.is_null()) return std::optional<T>();
    auto read = ArgumentReader<T>::read(value);
    if (!read) return failure(std::move(read).error());
    return std::optional<T>(std::move(read).value());
  }
};

inline constexpr std::string_view kKeyMissing = "the key is missing";

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// The member `key` of the object read as T; a missing member is no value of an optional T, and
// a failure for any other.
template <class T>
Result<T> read_member(const Json& object, std::string_view key) {
  auto member = object.find(key);
  if (member != object.end()) return ArgumentReader<T>::read(*member);
  if constexpr (kIsOptional<T>) {
    return T();
  } else {
    return failure(std::string(kKeyMissing));
  }
}

std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view description);
std::string unknown_command_text(std::string_view command);

// A call of one of the program's own commands: its name, its argument object and its reply.
struct CommandCall {
  std::string name;
  Json args;  // always an object
  Reply reply;

  // Reads the argument `key` as T (std::optional<T> for one that may be absent or null). On a
  // missing key or a bad value the call is rejected with the bridge's invalid-argument text and
  // nullopt comes back; the command must then return.
  template <class T>
  std::optional<T> arg(std::string_view key) {
    auto read = read_member<T>(args, key);
    if (!read) {
      reply.reject(invalid_argument_text(name, key, read.error()));
      return std::nullopt;
    }
    return std::move(read).value();
  }
};

}  // namespace vantori::framework
