/*
 * Serves exit and restart from a name-to-function table; on success neither answers, since the
 * process ends or is replaced.
 */
#include "framework/facilities/process.h"

#include <array>
#include <cstdint>

#include "framework/facilities/facilities.h"
#include "framework/facilities/process_texts.h"

namespace vantori::framework::facilities {
namespace {

void exit_with_code(CommandCall& call, App&) {
  auto code = call.arg<std::int32_t>("code");
  if (!code) return;
  // end_process never returns, so this call is never answered.
  end_process(*code);
}

// Returns only when the new run could not be started.
void restart_in_place(CommandCall& call, App&) {
  // Reached only on failure: the rejection carries the cause that restart_process returned.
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
