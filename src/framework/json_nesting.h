#pragma once

#include <cstddef>
#include <string_view>

#include "framework/command.h"

namespace vantori::framework {

// How deep the values of a JSON text the client reads may nest (a bridge call, a store file):
// far above anything the page writes, low enough that no reader or writer runs out of stack.
inline constexpr std::size_t kNestingLimit = 500;

// One pass over a JSON text that builds no values: checks that it is JSON and bounds how deep
// its values nest, so that no later reader or writer of it can run out of stack. A scan that
// wants to look at members on the way derives from it.
class NestingScan : public nlohmann::json_sax<Json> {
 public:
  explicit NestingScan(std::size_t limit) : limit_(limit) {}

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool key(string_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  // Whether the scan stopped because the values nest deeper than the limit.
  bool too_deep() const { return too_deep_; }

 protected:
  // Called for every value, a container's start included; the scan goes on when it is true.
  virtual bool value() { return true; }
  // 1 inside the top-level container, 2 inside one of its members, and so on.
  std::size_t depth() const { return depth_; }

 private:
  bool open() {
    bool go_on = value();
    too_deep_ = ++depth_ > limit_;
    return go_on && !too_deep_;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t limit_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

// Whether the text's values nest more than `limit` levels deep. Text that is no JSON is not:
// its reader will say what is wrong with it.
inline bool nests_deeper_than(std::string_view text, std::size_t limit) {
  NestingScan scan(limit);
  Json::sax_parse(text, &scan);
  return scan.too_deep();
}

}  // namespace vantori::framework
