#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"

namespace vantori {

// One hand-over of a later launch, as the page receives it.
struct SingleInstancePayload {
  std::vector<std::string> args;  // the later process's arguments, its executable path first
  std::string cwd;                // its working directory; empty when it had none to give
};

// {"args":[...],"cwd":"..."}, compact; throws nlohmann::json::type_error for a text that is
// not valid UTF-8.
std::string serialize_single_instance_payload(const SingleInstancePayload& payload);

// The diagnostic line of a hand-over: the package name, the arguments in list notation
// (["a", "b"], each quoted with backslashes, quotes and control characters escaped) and the
// working directory, separated by ", ", with a line end.
std::string second_instance_line(std::string_view package_name,
                                 const std::vector<std::string>& args, std::string_view cwd);

// The running copy's answer to a later launch: writes the diagnostic line to standard output,
// emits "single-instance" with the payload to the page and shows the window "main" without
// focusing it. Every failure is dropped.
void handle_second_instance(framework::App& app, std::vector<std::string> args, std::string cwd);

}  // namespace vantori
