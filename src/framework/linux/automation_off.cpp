/*
 * Release builds' side of automation: the argument is ignored and automation is never allowed.
 */
#include "framework/linux/gtk_platform.h"

namespace vantori::framework::linux_gtk {

bool allow_automation_if_requested(GtkPlatform&) { return false; }

}  // namespace vantori::framework::linux_gtk
