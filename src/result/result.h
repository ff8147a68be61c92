#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vantori {

// The failing side of a Result: the text that says what went wrong.
struct Failure {
  std::string text;
};

inline Failure failure(std::string text) { return Failure{std::move(text)}; }

// What work that can fail with a text gives back: its value, or the text of why there is none.
// A function returns either `value` or `failure("...")`; even a Result<std::string> cannot
// take one for the other.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : outcome_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failed) : outcome_(std::in_place_index<1>, std::move(failed.text)) {}

  bool ok() const { return outcome_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(outcome_); }
  const T& value() const& { return std::get<0>(outcome_); }
  T&& value() && { return std::get<0>(std::move(outcome_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

  const std::string& error() const& { return std::get<1>(outcome_); }
  std::string&& error() && { return std::get<1>(std::move(outcome_)); }

 private:
  std::variant<T, std::string> outcome_;
};

// Work that gives nothing back when it succeeds.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failed) : error_(std::move(failed.text)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const& { return error_; }
  std::string&& error() && { return std::move(error_); }

 private:
  std::string error_;
  bool failed_ = false;
};

}  // namespace vantori
