#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "text/ascii.h"

// The options a program knows, read from the front of its command line by a table of their
// names: each at most once, each with the argument after it as its value when it takes one.
// Reading stops at the first argument that cannot be read so; whether that is a mistake or the
// start of arguments read some other way is the program's to say.
namespace vantori::companions {

// How the names given compare with the table's: exactly, or with ASCII letters in either case,
// as the Windows tools compare theirs.
enum class NameCase { exact, ignored };

// What an option takes from the argument after its name.
enum class OptionValue { none, any, non_empty };

template <class Id>
struct KnownOption {
  std::string_view name;
  Id id;
  OptionValue value = OptionValue::any;
};

// The argument reading stopped at, with everything that keeps it from being read; each program
// reports these in its own order.
struct OptionStop {
  std::size_t index = 0;
  std::string_view argument;
  std::string_view option;  // the table's spelling of the option named; empty when none is
  bool repeated = false;
  bool lacks_value = false;
};

template <class Id>
struct ReadOptions {
  std::vector<std::pair<Id, std::string_view>> given;  // a value-less option's value is empty
  std::optional<OptionStop> stop;                      // nothing when every argument was read

  std::optional<std::string_view> value(Id id) const {
    for (const auto& [given_id, given_value] : given) {
      if (given_id == id) return given_value;
    }
    return std::nullopt;
  }
  bool has(Id id) const { return value(id).has_value(); }
};

inline bool names_match(NameCase name_case, std::string_view given, std::string_view name) {
  return name_case == NameCase::exact ? given == name
                                      : text::equals_ignoring_ascii_case(given, name);
}

template <class Id, std::size_t N>
const KnownOption<Id>* find_option(const KnownOption<Id> (&table)[N], NameCase name_case,
                                   std::string_view given) {
  for (const auto& option : table) {
    if (names_match(name_case, given, option.name)) return &option;
  }
  return nullptr;
}

// Whether the option at `index` goes without the value it takes.
inline bool lacks_value(OptionValue value, const std::vector<std::string_view>& args,
                        std::size_t index) {
  if (value == OptionValue::none) return false;
  return index + 1 == args.size() || (value == OptionValue::non_empty && args[index + 1].empty());
}

template <class Id, std::size_t N>
ReadOptions<Id> read_options(const KnownOption<Id> (&table)[N], NameCase name_case,
                             const std::vector<std::string_view>& args) {
  ReadOptions<Id> read;
  for (std::size_t i = 0; i < args.size(); ++i) {
    OptionStop stop;
    stop.index = i;
    stop.argument = args[i];
    const auto* known = find_option(table, name_case, args[i]);
    if (known) {
      stop.option = known->name;
      stop.repeated = read.has(known->id);
      stop.lacks_value = lacks_value(known->value, args, i);
    }
    if (!known || stop.repeated || stop.lacks_value) {
      read.stop = stop;
      return read;
    }
    std::string_view value;
    if (known->value != OptionValue::none) value = args[++i];
    read.given.emplace_back(known->id, value);
  }
  return read;
}

}  // namespace vantori::companions
