#include "framework/facilities/notification.h"

#include <array>

#include "framework/app.h"
#include "framework/facilities/facilities.h"
#include "framework/facilities/notification_texts.h"
#include "framework/runtime.h"

namespace vantori::framework::facilities {
namespace {

// The desktop asks nothing of the user, so permission is always granted.
void is_permission_granted(CommandCall& call, App&) { call.reply.resolve(true); }

void request_permission(CommandCall& call, App&) { call.reply.resolve(texts::kGranted); }

void notify(CommandCall& call, App& app) {
  std::optional<std::string> title = call.arg<std::string>("title");
  if (!title) return;
  auto body = call.arg<std::optional<std::string>>("body");
  if (!body) return;
  // Showing waits for the notification service, so it runs on the runtime, not the main loop.
  async_runtime().spawn([reply = call.reply, app_name = app.context().config.product_name,
                         title = std::move(*title), body = body->value_or("")]() mutable {
    auto shown = show_notification(app_name, title, body);
    if (shown) {
      reply.resolve(nullptr);
    } else {
      reply.reject(std::string(texts::kNotShown) + shown.error());
    }
  });
}

constexpr std::array<Operation<void (*)(CommandCall&, App&)>, 3> kOperations{{
    {"is_permission_granted", &is_permission_granted},
    {"request_permission", &request_permission},
    {"notify", &notify},
}};

}  // namespace

std::string_view Notification::name() const { return kNotification; }

void Notification::handle(std::string_view operation, CommandCall& call, App& app) {
  serve_operation(kOperations, operation, call, app);
}

}  // namespace vantori::framework::facilities
