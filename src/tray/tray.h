#pragma once

#include "framework/app.h"

namespace vantori::tray {

// Puts the application's icon into the notification area; an error text when that fails.
framework::SetupResult create_tray(framework::App& app);

}  // namespace vantori::tray
