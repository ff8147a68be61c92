#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/facility.h"

// What the page may learn about the operating system. Every operation takes no arguments:
//   platform      -> "linux"
//   os_type       -> "linux"
//   family        -> "unix"
//   exe_extension -> ""       (executables carry no extension here)
//   arch          -> the processor architecture the client was built for: "x86_64", "x86",
//                    "aarch64", "arm", "riscv64", ... (the kernel's machine names)
//   version       -> the distribution's VERSION_ID from os-release ("12" on Debian 12); when
//                    the system names none (rolling releases), the kernel release
//                    ("6.1.0-18-amd64")
//   locale        -> the user's locale as a BCP 47 tag ("zh-CN", "en-US"), taken from LC_ALL,
//                    LC_MESSAGES or LANG, first one set; null when none is set or it is "C" or
//                    "POSIX"
namespace vantori::framework::facilities {

struct OsInfo {
  std::string platform;
  std::string os_type;
  std::string family;
  std::string exe_extension;
  std::string arch;
  std::string version;
  std::optional<std::string> locale;
};

// The running system's answers (linux/os_info_linux.cpp here).
OsInfo current_os_info();

// VERSION_ID of an os-release text (quotes and escapes removed); nullopt when absent or empty.
std::optional<std::string> os_release_version(std::string_view os_release);

// A POSIX locale name ("zh_CN.UTF-8", "sr_RS@latin") as a BCP 47 tag ("zh-CN", "sr-RS");
// nullopt for an empty name, "C", "C.UTF-8" or "POSIX".
std::optional<std::string> locale_tag(std::string_view posix_locale);

class Os : public Facility {
 public:
  Os();

  std::string_view name() const override;
  // On the main thread, answered at once from what the constructor read.
  void handle(std::string_view operation, CommandCall& call, App& app) override;

 private:
  OsInfo info_;
};

}  // namespace vantori::framework::facilities
