#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "records/records.h"

// A failed property ends the run with the input that broke it, as a crash would.
#define FUZZ_CHECK(condition)                                                               \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (false)

namespace vantori::records::fuzzing {

// The header as a general JSON writer lays it out, in the map's own iteration order.
inline nlohmann::ordered_json general_header(const HeaderMap& header) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [name, value] : header) object[name] = value;
  return object;
}

inline bool is_header_object(const Json& value) {
  if (!value.is_object()) return false;
  for (const auto& entry : value) {
    if (!entry.is_string()) return false;
  }
  return true;
}

}  // namespace vantori::records::fuzzing
