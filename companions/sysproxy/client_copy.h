#pragma once

#include "processes/process_identity.h"

namespace vantori::sysproxy {

// Whether the process runs the client's executable (by its name, so that a copy installed
// elsewhere counts too): a copy of the client, rather than the session's reaper that took over a
// parent which ended, or a shell that ran sysproxy by hand.
bool runs_the_client(processes::ProcessId pid);

}  // namespace vantori::sysproxy
