/*
 * Turns a parsed JSON value into an HttpRequest. The value may be an object keyed by url, method,
 * header and body, or an array holding those four in that order. read_http_request sends the value
 * by its kind to the map or the sequence visitor. Both pass each value through read_field, which
 * fills the matching member of the request, and both stop at the first failure. Failure texts
 * describe the value that was found, through describe, and name the kind that was expected.
 */
#include <array>
#include <string>

#include "records/json_string.h"
#include "records/record_texts.h"
#include "records/records.h"

namespace vantori::records {
namespace {

// Fields in the order in which they are written, checked for absence and held in an array.
constexpr std::array<std::string_view, 4> kFieldNames = {texts::kUrl, texts::kMethod,
                                                         texts::kHeader, texts::kBody};

// Names the kind of value found and, for scalars, the value itself, for use in type-mismatch
// texts. A string is written out again with JSON string escaping. A discarded value falls through
// to the nothing text.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return std::string(texts::kFoundNull);
    case Json::value_t::boolean:
      return texts::found_boolean(value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return texts::found_integer(value.dump());
    case Json::value_t::number_float:
      return texts::found_float(value.dump());
    case Json::value_t::string: {
      std::string quoted;
      append_json_string(quoted, value.get_ref<const std::string&>());
      return texts::found_string(quoted);
    }
    case Json::value_t::array:
      return std::string(texts::kFoundArray);
    case Json::value_t::object:
      return std::string(texts::kFoundObject);
    case Json::value_t::binary:
      return std::string(texts::kFoundBinary);
    case Json::value_t::discarded:
      break;
  }
  return std::string(texts::kFoundNothing);
}

Result<void> read_text(const Json& value, std::string& into) {
  if (!value.is_string()) {
    return failure(texts::invalid_type(describe(value), texts::kExpectingString));
  }
  into = value.get_ref<const std::string&>();
  return {};
}

// Builds into a local map and assigns it only when every value is a string, so a failing header
// leaves the request's header untouched. A repeated name keeps its later value.
Result<void> read_header(const Json& value, HeaderMap& into) {
  if (!value.is_object()) {
    return failure(texts::invalid_type(describe(value), texts::kExpectingMap));
  }
  HeaderMap header;
  for (const auto& [name, entry] : value.items()) {
    std::string text;
    if (auto read = read_text(entry, text); !read) return read;
    header.insert_or_assign(name, std::move(text));
  }
  into = std::move(header);
  return {};
}

// Reads one field's value into the record under construction.
Result<void> read_field(HttpRequestField field, const Json& value, HttpRequest& into) {
  switch (field) {
    case HttpRequestField::url:
      return read_text(value, into.url);
    case HttpRequestField::method:
      return read_text(value, into.method);
    case HttpRequestField::header:
      return read_header(value, into.header);
    case HttpRequestField::body:
      return read_text(value, into.body);
  }
  return {};
}

}  // namespace

std::optional<HttpRequestField> http_request_field_from_name(std::string_view key) {
  if (key == texts::kUrl) return HttpRequestField::url;
  if (key == texts::kMethod) return HttpRequestField::method;
  if (key == texts::kHeader) return HttpRequestField::header;
  if (key == texts::kBody) return HttpRequestField::body;
  return std::nullopt;
}

std::string_view http_request_expecting() { return texts::kExpectingHttpRequest; }
std::string_view http_response_expecting() { return texts::kExpectingHttpResponse; }

Result<HttpRequest> visit_http_request_map(std::span<const JsonMember> members) {
  HttpRequest request;
  // Unknown keys are skipped. seen is indexed by the field's enum value, which follows the order
  // of kFieldNames. A repeated field fails as a duplicate before its value is read. After all
  // members, the first field still unseen, in url, method, header, body order, fails as missing.
  std::array<bool, kFieldNames.size()> seen{};
  for (const auto& member : members) {
    auto field = http_request_field_from_name(member.key);
    if (!field) continue;
    auto index = static_cast<std::size_t>(*field);
    if (seen[index]) return failure(texts::duplicate_field(kFieldNames[index]));
    seen[index] = true;
    auto read = read_field(*field, member.value, request);
    if (!read) return failure(std::move(read).error());
  }
  for (std::size_t index = 0; index < seen.size(); ++index) {
    if (!seen[index]) return failure(texts::missing_field(kFieldNames[index]));
  }
  return request;
}

Result<HttpRequest> visit_http_request_seq(std::span<const Json> elements) {
  HttpRequest request;
  // Elements are read in field order. Running out before the fourth fails with the count found:
  // for example, three elements fail on reaching index 3, after url, method and header have been
  // read. Extra elements are reported only after all four have been read.
  for (std::size_t index = 0; index < kFieldNames.size(); ++index) {
    if (index == elements.size()) {
      return failure(texts::invalid_length(elements.size(), texts::kExpectingHttpRequestLength));
    }
    auto field = static_cast<HttpRequestField>(index);
    auto read = read_field(field, elements[index], request);
    if (!read) return failure(std::move(read).error());
  }
  if (elements.size() > kFieldNames.size()) {
    return failure(texts::invalid_length(elements.size(), texts::kExpectingFewerElements));
  }
  return request;
}

Result<HttpRequest> read_http_request(const Json& value) {
  if (value.is_object()) {
    std::vector<JsonMember> members;
    members.reserve(value.size());
    // Object members are copied into key and value pairs, so the object path shares the map
    // visitor with other callers.
    for (const auto& [key, member] : value.items()) members.push_back({key, member});
    return visit_http_request_map(members);
  }
  if (value.is_array()) {
    return visit_http_request_seq(value.get_ref<const Json::array_t&>());
  }
  return failure(texts::invalid_type(describe(value), texts::kExpectingHttpRequest));
}

}  // namespace vantori::records
