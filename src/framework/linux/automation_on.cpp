// Linked into test builds only: lets WebKitWebDriver drive the real window.
#include <fstream>
#include <iterator>
#include <string>

#include "framework/linux/gtk_platform.h"

namespace vantori::framework::linux_gtk {
namespace {

// Reads the program's own command line from /proc, where each argument ends with a NUL byte, and
// is true only for an argument that is exactly "--automation"; a file that cannot be read gives an
// empty string and so false.
bool started_with_automation_flag() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  while (start < cmdline.size()) {
    std::size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    // The compare spans the whole argument, so "--automation=1" or "--automationX" does not count.
    if (cmdline.compare(start, end - start, "--automation") == 0) return true;
    start = end + 1;
  }
  return false;
}

// Each view the session asks for is the one the platform recorded, so the driver works on the real
// window instead of a new one.
GtkWidget* hand_over_view(WebKitAutomationSession*, gpointer platform) {
  return GTK_WIDGET(static_cast<GtkPlatform*>(platform)->automation_view());
}

// Names the session after the product; the local reference to the application info is dropped once
// it has been handed over.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer platform) {
  const auto& config = static_cast<GtkPlatform*>(platform)->context().config;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, config.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(hand_over_view), platform);
}

}  // namespace

bool allow_automation_if_requested(GtkPlatform& platform) {
  if (!started_with_automation_flag()) return false;
  webkit_web_context_set_automation_allowed(platform.web_context(), TRUE);
  g_signal_connect(platform.web_context(), "automation-started", G_CALLBACK(on_automation_started),
                   &platform);
  return true;
}

}  // namespace vantori::framework::linux_gtk
