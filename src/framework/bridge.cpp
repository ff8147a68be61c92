#include "framework/bridge.h"

#include <array>
#include <cstdio>
#include <random>

#include "framework/app.h"

namespace vantori::framework {
namespace {

constexpr std::string_view kFacilityPrefix = "plugin:";

bool served_by_app(std::string_view uri) {
  return uri.starts_with(kAppOrigin) && uri.size() > kAppOrigin.size() &&
         uri[kAppOrigin.size()] == '/';
}

void call_facility(App& app, const CallSource& source, CommandCall& call) {
  std::string_view target = std::string_view(call.name).substr(kFacilityPrefix.size());
  auto bar = target.find('|');
  if (bar == std::string_view::npos) {
    call.reply.reject(unknown_command_text(call.name));
    return;
  }
  std::string_view facility_name = target.substr(0, bar);
  std::string_view operation = target.substr(bar + 1);
  if (auto refusal = app.context().authority.check(facility_name, operation, source.window_label,
                                                   source.page_uri)) {
    call.reply.reject(*refusal);
    return;
  }
  Facility* facility = app.facility(facility_name);
  if (facility == nullptr) {  // granted, but this client has no such facility
    call.reply.reject("this client does not provide " + call.name);
    return;
  }
  facility->handle(operation, call, app);
}

}  // namespace

bool Bridge::trusted(const CallSource& source, const Json& message) const {
  auto key = message.find("key");
  return source.window_label == kBridgeWindow && served_by_app(source.page_uri) &&
         key != message.end() && key->is_string() && key->get_ref<const std::string&>() == key_;
}

void Bridge::receive(App& app, const CallSource& source, std::string_view text,
                     Reply reply) const {
  Json message = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object() || !trusted(source, message)) {
    reply.reject(std::string(kRefusedCallText));
    return;
  }
  auto name = message.find("cmd");
  auto args = message.find("args");
  bool args_ok = args == message.end() || args->is_object();
  if (name == message.end() || !name->is_string() || !args_ok) {
    reply.reject("malformed call: expected {\"cmd\": text, \"args\": object}");
    return;
  }
  CommandCall call{name->get<std::string>(),
                   args == message.end() ? Json::object() : std::move(*args), std::move(reply)};
  if (call.name.starts_with(kFacilityPrefix)) {
    call_facility(app, source, call);
  } else if (!app.handle_command(call)) {
    call.reply.reject(unknown_command_text(call.name));
  }
}

std::string make_bridge_key() {
  std::random_device entropy;
  std::array<char, 33> hex{};
  for (int i = 0; i < 4; ++i) {
    std::snprintf(hex.data() + i * 8, 9, "%08x", static_cast<unsigned>(entropy()));
  }
  return std::string(hex.data(), 32);
}

}  // namespace vantori::framework
