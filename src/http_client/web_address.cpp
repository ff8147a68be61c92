#include "http_client/web_address.h"

#include <curl/curl.h>

#include <memory>

#include "text/ascii.h"

namespace vantori::http_client {
namespace {

using text::ascii_lower;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// One part of a parsed address; empty when it has none.
std::string part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK) return {};
  std::string result = text;
  curl_free(text);
  return result;
}

Failure unusable(std::string_view what, std::string_view text) {
  return failure(std::string(what) + " for url (" + std::string(text) + ")");
}

}  // namespace

Result<WebAddress> parse_web_address(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return unusable(curl_url_strerror(CURLUE_OUT_OF_MEMORY), text);
  // Any scheme parses, so that one other than http and https gets the same clear refusal.
  CURLUcode parsed =
      curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (parsed != CURLUE_OK) return unusable(curl_url_strerror(parsed), text);
  WebAddress address{part(url.get(), CURLUPART_URL), part(url.get(), CURLUPART_SCHEME), {}};
  if (address.scheme != "http" && address.scheme != "https") {
    return unusable(curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL), text);
  }
  address.origin = address.scheme + "://" + ascii_lower(part(url.get(), CURLUPART_HOST)) + ":" +
                   part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  return address;
}

}  // namespace vantori::http_client
