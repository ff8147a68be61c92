/*
 * Writes the two records as compact JSON text. Every key and string value goes through
 * append_json_string, so all of them share one escaping rule. The header member comes from
 * serialize_header_field, which writes its own leading comma, so the callers put commas only
 * between the other members. The request writers append to the caller's buffer without clearing
 * it; the response writer returns a new string.
 */
#include <string>

#include "records/json_string.h"
#include "records/record_texts.h"
#include "records/records.h"

namespace vantori::records {
namespace {

// A key is escaped like any value and then followed directly by the colon; no space is written.
void append_key(std::string& out, std::string_view key) {
  append_json_string(out, key);
  out += ':';
}

void write_http_request(std::string& out, const HttpRequest& request) {
  out += '{';
  append_key(out, texts::kUrl);
  append_json_string(out, request.url);
  out += ',';
  append_key(out, texts::kMethod);
  append_json_string(out, request.method);
  // No comma is written before this call because serialize_header_field supplies its own.
  serialize_header_field(out, request.header);
  out += ',';
  append_key(out, texts::kBody);
  append_json_string(out, request.body);
  out += '}';
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  out += '"';
  std::size_t plain_from = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    auto byte = static_cast<unsigned char>(text[at]);
    // Bytes that need no escape are not copied one at a time. Each run of them is appended in one
    // piece when the next escaped byte or the end is reached. Bytes 0x80 and above pass through
    // unchanged, so UTF-8 sequences stay whole.
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.append(text, plain_from, at - plain_from);
    plain_from = at + 1;
    out += '\\';
    switch (byte) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '\b':
        out += 'b';
        break;
      case '\t':
        out += 't';
        break;
      case '\n':
        out += 'n';
        break;
      case '\f':
        out += 'f';
        break;
      case '\r':
        out += 'r';
        break;
      default:
        out += "u00";
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0xF];
    }
  }
  out.append(text, plain_from);
  out += '"';
}

void serialize_header_field(std::string& out, const HeaderMap& header) {
  out += ',';
  append_key(out, texts::kHeader);
  out += '{';
  bool first = true;
  for (const auto& [name, value] : header) {
    if (!first) out += ',';
    first = false;
    append_key(out, name);
    append_json_string(out, value);
  }
  out += '}';
}

void serialize_http_request(const HttpRequest& request, std::string& buffer) {
  write_http_request(buffer, request);
}

// The text is built in a string first, and then its bytes are appended after whatever the vector
// already holds.
void serialize_http_request(const HttpRequest& request, std::vector<std::uint8_t>& buffer) {
  std::string text;
  write_http_request(text, request);
  buffer.insert(buffer.end(), text.begin(), text.end());
}

std::string serialize_http_response(const HttpResponse& response) {
  std::string out = "{";
  append_key(out, texts::kStatus);
  // Written as a bare decimal number; a negative status gets a leading minus.
  out += std::to_string(response.status);
  serialize_header_field(out, response.header);
  out += ',';
  append_key(out, texts::kBody);
  append_json_string(out, response.body);
  out += ',';
  append_key(out, texts::kError);
  append_json_string(out, response.error);
  out += '}';
  return out;
}

}  // namespace vantori::records
