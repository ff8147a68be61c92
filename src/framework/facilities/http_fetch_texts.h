/*
 * Error texts that the fetch operations reject with; all but kCancelled end in a space, so that
 * the refused value or the cause can be appended.
 */
#pragma once

#include <string_view>

// Fixed texts of the fetch facility.
namespace vantori::framework::facilities::texts {

// Checked by fetch itself, so another scheme is refused even when the permission scope admits it.
inline constexpr std::string_view kOutsideScope =
    "the address is outside the fetch scope, which admits http and https only: ";
inline constexpr std::string_view kInvalidUrl = "the address is not a valid URL: ";
inline constexpr std::string_view kInvalidMethod = "expected an HTTP method, found ";
inline constexpr std::string_view kHeadersNotPairs =
    "expected a list of [name, value] pairs of strings";
inline constexpr std::string_view kInvalidHeaderName = "not a header name: ";
inline constexpr std::string_view kInvalidHeaderValue =
    "the value of this header holds a line break: ";
inline constexpr std::string_view kNoRequest = "no request is open with the id ";
// These three keep the order of a request: one fetch_send, then one fetch_read_body.
inline constexpr std::string_view kAlreadySent = "the request has already been sent: ";
inline constexpr std::string_view kNotSent = "the request has not been sent: ";
inline constexpr std::string_view kAlreadyReading =
    "the body of the request is already being read: ";
// Stands alone with nothing appended, as a send or read still waiting gets it after fetch_cancel.
inline constexpr std::string_view kCancelled = "the request was cancelled";
inline constexpr std::string_view kRequestFailed = "the request failed: ";
inline constexpr std::string_view kBodyFailed = "the response body could not be read: ";

}  // namespace vantori::framework::facilities::texts
