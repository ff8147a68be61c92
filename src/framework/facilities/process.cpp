#include "framework/facilities/process.h"

#include <array>
#include <cstdint>
#include <limits>

#include "framework/facilities/facilities.h"
#include "framework/facilities/process_texts.h"

namespace vantori::framework::facilities {
namespace {

// The exit code: a whole number that fits a signed 32-bit integer; else the reason.
Result<int> read_code(const Json& args) {
  auto code = args.find("code");
  if (code == args.end()) return failure("the key is missing");
  if (code->is_number_integer()) {
    if (code->is_number_unsigned()) {
      auto value = code->get<std::uint64_t>();
      if (value <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
        return static_cast<int>(value);
      }
    } else {
      auto value = code->get<std::int64_t>();
      if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max()) {
        return static_cast<int>(value);
      }
    }
    return failure(code->dump() + " is out of range for a 32-bit integer");
  }
  return failure("expected a 32-bit integer, found " + code->dump());
}

void exit_with_code(CommandCall& call, App&) {
  auto code = read_code(call.args);
  if (!code) {
    call.reply.reject(invalid_argument_text(call.name, "code", code.error()));
    return;
  }
  end_process(*code);
}

// Returns only when the new run could not be started.
void restart_in_place(CommandCall& call, App&) {
  call.reply.reject(std::string(texts::kRestartFailed) + restart_process());
}

constexpr std::array<Operation<void (*)(CommandCall&, App&)>, 2> kOperations{{
    {"exit", &exit_with_code},
    {"restart", &restart_in_place},
}};

}  // namespace

std::string_view Process::name() const { return kProcess; }

void Process::handle(std::string_view operation, CommandCall& call, App& app) {
  serve_operation(kOperations, operation, call, app);
}

}  // namespace vantori::framework::facilities
