#pragma once

#include <string>
#include <string_view>

namespace vantori::records {

// Appends `text` as a JSON string, quotes included, escaped as the records are written.
void append_json_string(std::string& out, std::string_view text);

}  // namespace vantori::records
