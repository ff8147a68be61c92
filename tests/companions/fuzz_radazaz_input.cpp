// Feeds arbitrary bytes to the proxy's reading of a client's request head and of a rule file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "radazaz/acl_rules.h"
#include "radazaz/request_head.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto head = vantori::radazaz::parse_request_head(text);
  if (auto* request = std::get_if<vantori::radazaz::ProxyRequest>(&head)) {
    // What goes on to the destination is itself a well-formed head.
    if (request->kind == vantori::radazaz::ProxyRequest::Kind::forward &&
        !request->upstream_head.ends_with(vantori::radazaz::kHeadEnd)) {
      __builtin_trap();
    }
  }
  (void)vantori::radazaz::AclRules::parse(text);
  return 0;
}
