#pragma once

#include "framework/permissions.h"

namespace vantori::manifest {

// The page's grants: every operation it may call, each for the window "main" and the app's own
// page only, with the command scopes of the shell and the address scope of the HTTP fetch. A
// malformed pattern raises a fatal fault.
framework::PermissionAuthority build_permission_authority();

}  // namespace vantori::manifest
