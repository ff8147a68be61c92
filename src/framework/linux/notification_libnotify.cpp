// Notifications through the desktop's notification service (org.freedesktop.Notifications),
// with libnotify.
#include <gio/gio.h>
#include <libnotify/notify.h>

#include <mutex>

#include "framework/facilities/notification.h"

namespace vantori::framework::facilities {

Result<void> show_notification(const std::string& app_name, const std::string& title,
                               const std::string& body) {
  // libnotify keeps process-wide state; one notification at a time.
  static std::mutex lock;
  std::lock_guard hold(lock);
  if (!notify_is_initted() && !notify_init(app_name.empty() ? "vantori" : app_name.c_str())) {
    return failure("the notification library could not be set up");
  }
  NotifyNotification* notification =
      notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), nullptr);
  GError* error = nullptr;
  bool shown = notify_notification_show(notification, &error);
  Result<void> outcome;
  if (!shown && error != nullptr) {
    g_dbus_error_strip_remote_error(error);  // the D-Bus error name adds nothing for the page
    outcome = failure(error->message);
  } else if (!shown) {
    outcome = failure("the notification service refused it");
  }
  if (error != nullptr) g_error_free(error);
  g_object_unref(notification);
  return outcome;
}

}  // namespace vantori::framework::facilities
