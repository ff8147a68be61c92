#pragma once

#include <memory>
#include <string_view>

#include "framework/context.h"

namespace vantori::manifest {

// Assembles the application's whole compiled-in configuration. A conversion that fails raises
// a fatal fault naming the cause.
std::unique_ptr<framework::AppContext> build_app_context();

// The three conversions, each raising a fatal fault on bad input.
std::string require_url(std::string_view text);
framework::SemanticVersion require_version(std::string_view text);
framework::WindowPattern require_window_pattern(std::string_view glob);

}  // namespace vantori::manifest
