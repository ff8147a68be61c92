// Reads arbitrary bytes as an HttpResponse reply payload. Checks the verdict and the record
// against a general JSON parser under the record's rules, the position on every failure,
// and that a record that reads is written exactly as a general JSON writer would write it
// and reads back equal.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>

#include "fuzz_check.h"

namespace vantori::records {
namespace {

constexpr std::string_view kFields[] = {"status", "header", "body", "error"};

std::optional<std::int32_t> status_of(const Json& value) {
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > std::uint64_t(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    return static_cast<std::int32_t>(number);
  }
  if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    if (number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max()) {
      return std::nullopt;
    }
    return static_cast<std::int32_t>(number);
  }
  return std::nullopt;
}

std::optional<HttpResponse> record_of(const Json& status, const Json& header, const Json& body,
                                      const Json& error) {
  auto number = status_of(status);
  if (!number || !fuzzing::is_header_object(header) || !body.is_string() || !error.is_string()) {
    return std::nullopt;
  }
  return HttpResponse{*number, header.get<HeaderMap>(), body.get<std::string>(),
                      error.get<std::string>()};
}

// What the record's rules make of the text, worked out with a general parser: it keeps the
// later of two equal keys, so the repeats of a field are counted while it parses.
std::optional<HttpResponse> expected_record(std::string_view text) {
  // The general parser skips a byte-order mark and stops at a NUL byte; neither belongs in a
  // JSON text.
  if (text.substr(0, 3) == "\xEF\xBB\xBF" || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  bool field_repeated = false;
  std::set<std::string> fields_seen;
  auto count_fields = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1) {
      const auto& key = parsed.get_ref<const std::string&>();
      for (auto field : kFields) {
        if (key == field && !fields_seen.insert(key).second) field_repeated = true;
      }
    }
    return true;
  };
  Json value = Json::parse(text, count_fields, /*allow_exceptions=*/false);
  if (value.is_discarded() || field_repeated) return std::nullopt;
  if (value.is_object()) {
    for (auto field : kFields) {
      if (!value.contains(field)) return std::nullopt;
    }
    return record_of(value["status"], value["header"], value["body"], value["error"]);
  }
  if (value.is_array() && value.size() == 4)
    return record_of(value[0], value[1], value[2], value[3]);
  return std::nullopt;
}

bool ends_with_position(const std::string& failure) {
  auto at = failure.rfind(" at line ");
  if (at == std::string::npos || at == 0) return false;
  auto column = failure.find(" column ", at);
  return column != std::string::npos && column + 8 < failure.size() &&
         failure.find_first_not_of("0123456789", column + 8) == std::string::npos &&
         failure[column + 8] != '0' && failure[at + 9] != '0';
}

}  // namespace
}  // namespace vantori::records

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantori::records;
  auto read = deserialize_http_response(std::span<const std::uint8_t>(data, size));
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto expected = expected_record(text);

  if (!read.ok()) {
    FUZZ_CHECK(ends_with_position(read.error()));
    FUZZ_CHECK(!expected);
    return 0;
  }
  const HttpResponse& response = *read;
  FUZZ_CHECK(expected && *expected == response);

  std::string written = serialize_http_response(response);
  nlohmann::ordered_json general = {{"status", response.status},
                                    {"header", fuzzing::general_header(response.header)},
                                    {"body", response.body},
                                    {"error", response.error}};
  FUZZ_CHECK(written == general.dump());

  auto again = deserialize_http_response(written);
  FUZZ_CHECK(again.ok() && *again == response);
  return 0;
}
