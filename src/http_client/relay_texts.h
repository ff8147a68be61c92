#pragma once

#include <string_view>

// Fixed texts of the HTTP relay's failures; the client's own description follows each prefix.
namespace vantori::http_client::texts {

inline constexpr std::string_view kClientFailed = "Failed to create client: ";
inline constexpr std::string_view kInvalidMethod = "Invalid method: invalid HTTP method";
inline constexpr std::string_view kRequestFailed = "Request failed: ";
inline constexpr std::string_view kBodyFailed = "Failed to read response body: ";

}  // namespace vantori::http_client::texts
