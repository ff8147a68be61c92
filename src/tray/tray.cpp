#include "tray/tray.h"

namespace vantori::tray {

framework::SetupResult create_tray(framework::App&) {
  // The notification-area icon is not wired up on this platform yet; start-up goes on without.
  return std::nullopt;
}

}  // namespace vantori::tray
