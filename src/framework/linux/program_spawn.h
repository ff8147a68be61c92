#pragma once

#include <glib.h>

#include <string>
#include <utility>
#include <vector>

#include "framework/facilities/process_runner.h"

// What the runner's parts share to start a program: its argument vector, GLib's errors as text,
// a start with a pidfd on the new child, and a wait status as a ChildEnd.
namespace vantori::framework::facilities {

// The program and its arguments, NULL-terminated; valid while `launch` is.
std::vector<const gchar*> argument_vector(const ProgramLaunch& launch);

// The error's message (freeing the error), or "unknown error" for none.
std::string take_message(GError* error);

// How a child with this wait status ended.
ChildEnd end_of(int status);

// Starts the program with the flags (G_SPAWN_DO_NOT_REAP_CHILD among them) and `setup` run in the
// child before exec; its process id and a pidfd on it, which the caller closes once the child is
// reaped.
Result<std::pair<GPid, int>> spawn_with_pidfd(const ProgramLaunch& program, GSpawnFlags flags,
                                              GSpawnChildSetupFunc setup);

}  // namespace vantori::framework::facilities
