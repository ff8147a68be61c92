/*
 * Admits and dispatches page calls. admit checks the sender's window and origin and the size
 * bound, then streams the text through EnvelopeScan to bound nesting and capture the key, all
 * before any full parse. receive then parses the text and checks cmd and args. It routes "plugin:"
 * names to call_facility, which consults the authority, and sends every other name to the app's
 * command handler.
 */
#include "framework/bridge.h"

#include <array>
#include <cstdio>
#include <random>

#include "framework/app.h"
#include "framework/app_origin.h"
#include "framework/json_nesting.h"

namespace vantori::framework {
namespace {

constexpr std::string_view kFacilityPrefix = "plugin:";

std::string too_long_text(std::size_t size) {
  return "refused: a call may be at most " + std::to_string(kMessageLimit) +
         " bytes of JSON, this one is " + std::to_string(size);
}

std::string too_deep_text() {
  return "refused: a call may nest its values at most " + std::to_string(kNestingLimit) +
         " levels deep";
}

// Keeps the top-level member "key" (the last one, as a full read would) while bounding the
// nesting.
class EnvelopeScan final : public NestingScan {
 public:
  EnvelopeScan() : NestingScan(kNestingLimit) {}

  bool string(string_t& text) override {
    // Only a string directly after a depth-1 "key" member is taken; a later "key" overwrites it,
    // matching last-wins parsing.
    if (depth() == 1 && at_key_) call_key = text;
    return value();
  }
  bool key(string_t& name) override {
    at_key_ = depth() == 1 && name == "key";
    return true;
  }

  std::optional<std::string> call_key;

 private:
  bool value() override {
    at_key_ = false;
    return true;
  }

  bool at_key_ = false;
};

void call_facility(App& app, const CallSource& source, CommandCall& call) {
  // The split is at the first bar: "plugin:fs|read" gives facility "fs" and operation "read", and
  // the operation may itself contain bars.
  std::string_view target = std::string_view(call.name).substr(kFacilityPrefix.size());
  auto bar = target.find('|');
  if (bar == std::string_view::npos) {
    call.reply.reject(unknown_command_text(call.name));
    return;
  }
  std::string_view facility_name = target.substr(0, bar);
  std::string_view operation = target.substr(bar + 1);
  auto granted =
      app.context().authority.check(facility_name, operation, source.window_label, source.page_uri);
  if (!granted) {
    call.reply.reject(std::move(granted).error());
    return;
  }
  Facility* facility = app.facility(facility_name);
  // The authority is asked first, so a refused call gets the authority's text whether or not the
  // facility exists.
  if (facility == nullptr) {  // granted, but this client has no such facility
    call.reply.reject("this client does not provide " + call.name);
    return;
  }
  facility->handle(operation, call, app);
}

}  // namespace

Result<void> Bridge::admit(const CallSource& source, std::string_view text) const {
  if (source.window_label != kBridgeWindow || !served_by_app(source.page_uri)) {
    return failure(std::string(kRefusedCallText));
  }
  if (text.size() > kMessageLimit) return failure(too_long_text(text.size()));
  EnvelopeScan scan;
  bool json = Json::sax_parse(text, &scan);
  // Depth is checked before validity because the scan aborts a too-deep text, which would
  // otherwise look merely malformed.
  if (scan.too_deep()) return failure(too_deep_text());
  // Bad JSON, a missing key and a wrong key share one refusal, so the page cannot tell them apart.
  if (!json || scan.call_key != key_) return failure(std::string(kRefusedCallText));
  return {};
}

void Bridge::receive(App& app, const CallSource& source, std::string_view text, Reply reply) const {
  auto admitted = admit(source, text);
  if (!admitted) {
    reply.reject(std::move(admitted).error());
    return;
  }
  Json message = Json::parse(text);  // the scan has found it to be an object with the key
  auto name = message.find("cmd");
  auto args = message.find("args");
  // A missing args becomes an empty object below; any non-object args is rejected.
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
    // Each draw gives 8 hex digits, 32 in all; each terminator is overwritten by the next draw,
    // and the last one lands in the 33rd byte.
    std::snprintf(hex.data() + i * 8, 9, "%08x", static_cast<unsigned>(entropy()));
  }
  return std::string(hex.data(), 32);
}

}  // namespace vantori::framework
