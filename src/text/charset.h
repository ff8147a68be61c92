#pragma once

#include <optional>
#include <string>
#include <string_view>

// Decoding a response body to text by the character set its content-type declares, with the
// labels and decoders of the WHATWG Encoding Standard.
namespace vantori::text {

// The "charset" parameter of a content-type header value. "utf-8" when there is no header, when
// it holds anything but visible ASCII, blanks and tabs, when it does not parse as a media type,
// or when it has no such parameter.
std::string charset_label(std::optional<std::string_view> content_type);

// The name of the encoding a label stands for (ASCII case-insensitive, surrounding ASCII
// whitespace ignored); "UTF-8" for a label that names no encoding.
std::string_view encoding_name(std::string_view label);

// The bytes as UTF-8 text, decoded with the encoding the label names, or with the one a
// byte-order mark at the start names (the mark itself is dropped). Every malformed sequence
// becomes U+FFFD; decoding never fails.
std::string decode_body(std::string_view bytes, std::string_view label);

}  // namespace vantori::text
