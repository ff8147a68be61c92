// Reads arbitrary bytes, parsed as the command bridge parses a page's arguments, as an
// HttpRequest. Checks the verdict against the record's rules, and that a record that reads
// is written exactly as a general JSON writer would write it and reads back equal.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"

namespace vantori::records {
namespace {

// The rules, stated over the parsed value: which values make a record.
bool should_read(const Json& value) {
  auto texts_and_header = [](const Json& url, const Json& method, const Json& header,
                             const Json& body) {
    return url.is_string() && method.is_string() && fuzzing::is_header_object(header) &&
           body.is_string();
  };
  if (value.is_object()) {
    for (const char* key : {"url", "method", "header", "body"}) {
      if (!value.contains(key)) return false;
    }
    return texts_and_header(value["url"], value["method"], value["header"], value["body"]);
  }
  if (value.is_array()) {
    return value.size() == 4 && texts_and_header(value[0], value[1], value[2], value[3]);
  }
  return false;
}

bool ends_with_expectation(std::string_view failure) {
  for (std::string_view end :
       {"struct HttpRequest", "a string", "a map", "struct HttpRequest with 4 elements",
        "fewer elements in array", "`"}) {
    if (failure.ends_with(end)) return true;
  }
  return false;
}

}  // namespace
}  // namespace vantori::records

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantori::records;
  Json value = Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;

  auto read = read_http_request(value);
  FUZZ_CHECK(read.ok() == should_read(value));
  if (!read.ok()) {
    FUZZ_CHECK(!read.error().empty());
    FUZZ_CHECK(ends_with_expectation(read.error()));  // and so with no position
    return 0;
  }
  const HttpRequest& request = *read;
  const Json& url = value.is_object() ? value["url"] : value[0];
  FUZZ_CHECK(request.url == url.get<std::string>());

  std::string text;
  serialize_http_request(request, text);
  nlohmann::ordered_json general = {{"url", request.url},
                                    {"method", request.method},
                                    {"header", fuzzing::general_header(request.header)},
                                    {"body", request.body}};
  FUZZ_CHECK(text == general.dump());

  std::vector<std::uint8_t> bytes;
  serialize_http_request(request, bytes);
  FUZZ_CHECK(std::string(bytes.begin(), bytes.end()) == text);

  auto again = read_http_request(Json::parse(text));
  FUZZ_CHECK(again.ok() && *again == request);
  return 0;
}
