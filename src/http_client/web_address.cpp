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

// Any scheme parses for the web, so that one other than http and https gets the same clear
// refusal; otherwise curl turns down the schemes it does not speak itself.
unsigned parse_flags(Schemes schemes) {
  return schemes == Schemes::web ? CURLU_NON_SUPPORT_SCHEME : 0;
}

bool is_web_scheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace

Result<WebAddress> read_web_address(std::string_view text, Schemes schemes) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return failure(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
  CURLUcode parsed =
      curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), parse_flags(schemes));
  if (parsed != CURLUE_OK) return failure(curl_url_strerror(parsed));
  WebAddress address{part(url.get(), CURLUPART_URL), part(url.get(), CURLUPART_SCHEME), {}};
  if (schemes == Schemes::web && !is_web_scheme(address.scheme)) {
    return failure(curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));
  }
  address.origin = address.scheme + "://" + ascii_lower(part(url.get(), CURLUPART_HOST)) + ":" +
                   part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  return address;
}

Result<WebAddress> parse_web_address(std::string_view text) {
  auto address = read_web_address(text, Schemes::web);
  if (!address) return failure(std::move(address).error() + " for url (" + std::string(text) + ")");
  return address;
}

}  // namespace vantori::http_client
