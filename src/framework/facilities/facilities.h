#pragma once

#include <string_view>

#include "framework/facilities/single_instance.h"
#include "framework/facility.h"

// The facilities that start-up adds, by the names the page calls them with
// ("plugin:<name>|<operation>"). Each runs with its default options.
namespace vantori::framework::facilities {

template <const char* Name>
class NamedFacility : public Facility {
 public:
  std::string_view name() const override { return Name; }
};

inline constexpr char kShell[] = "shell";
inline constexpr char kHttp[] = "http";
inline constexpr char kNotification[] = "notification";
inline constexpr char kOs[] = "os";
inline constexpr char kProcess[] = "process";
inline constexpr char kStore[] = "store";
inline constexpr char kSingleInstance[] = "single-instance";

using Shell = NamedFacility<kShell>;
using Http = NamedFacility<kHttp>;
using Notification = NamedFacility<kNotification>;
using Os = NamedFacility<kOs>;
using Process = NamedFacility<kProcess>;
using Store = NamedFacility<kStore>;

}  // namespace vantori::framework::facilities
