#pragma once

#include <optional>
#include <string>

#include "framework/facility.h"
#include "result/result.h"

// Desktop notifications for the page:
//   is_permission_granted -> true           (the desktop asks nothing of the user)
//   request_permission    -> "granted"
//   notify {title, body?: text | null} -> null, once the desktop's notification service has
//          taken it; rejected with "the notification could not be shown: " and the cause when
//          there is no service or it refuses. The title is the notification's text.
// A notification is handed over on the runtime, so a slow or missing service never holds the
// window's thread.
namespace vantori::framework::facilities {

// The platform's side (linux/notification_libnotify.cpp here): shows one notification under the
// application's name; fails with the cause when it cannot be shown.
Result<void> show_notification(const std::string& app_name, const std::string& title,
                               const std::string& body);

class Notification : public Facility {
 public:
  std::string_view name() const override;
  void handle(std::string_view operation, CommandCall& call, App& app) override;
};

}  // namespace vantori::framework::facilities
