#pragma once

#include <string_view>

#include "framework/facilities/http_fetch.h"
#include "framework/facilities/notification.h"
#include "framework/facilities/os_info.h"
#include "framework/facilities/process.h"
#include "framework/facilities/shell.h"
#include "framework/facilities/single_instance.h"
#include "framework/facilities/store.h"
#include "framework/facility.h"

// The facilities that start-up adds, by the names the page calls them with
// ("plugin:<name>|<operation>"). Each runs with its default options.
namespace vantori::framework::facilities {

inline constexpr char kShell[] = "shell";
inline constexpr char kHttp[] = "http";
inline constexpr char kNotification[] = "notification";
inline constexpr char kOs[] = "os";
inline constexpr char kProcess[] = "process";
inline constexpr char kStore[] = "store";
inline constexpr char kSingleInstance[] = "single-instance";

}  // namespace vantori::framework::facilities
