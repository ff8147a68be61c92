#pragma once

#include "framework/command.h"
#include "records/records.h"

// Lets commands read an HttpRequest argument through the bridge's argument reader.
template <>
struct vantori::framework::ArgumentReader<vantori::records::HttpRequest> {
  static Result<records::HttpRequest> read(const Json& value) {
    return records::read_http_request(value);
  }
};
