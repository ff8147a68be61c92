// The operating-system information of a Linux system.
#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "framework/facilities/os_info.h"

namespace vantori::framework::facilities {
namespace {

// The architecture of this build, by the kernel's machine names.
constexpr std::string_view kArch =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__i386__)
    "x86";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__arm__)
    "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    "riscv64";
#elif defined(__powerpc64__)
    "powerpc64";
#elif defined(__s390x__)
    "s390x";
#elif defined(__loongarch64)
    "loongarch64";
#else
    "unknown";
#endif

// Reads the whole file as raw bytes; nullopt only when it cannot be opened, so an empty file gives
// an empty string.
std::optional<std::string> read_text(const char* path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Picks the version from the first os-release file that can be read. It falls back to the kernel
// release from uname when neither file is readable or the first one found names no version, and
// gives an empty string when uname fails too.
std::string system_version() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (auto text = read_text(path)) {
      if (auto version = os_release_version(*text)) return *version;
      break;  // the first file found is the system's; it names no version
    }
  }
  utsname names{};
  if (::uname(&names) == 0) return names.release;
  return "";
}

// Checks the variables in the order LC_ALL, LC_MESSAGES, LANG, where the first wins. A variable
// set to an empty value is skipped, so LC_ALL="" with LANG set gives LANG's tag.
std::optional<std::string> user_locale() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') return locale_tag(value);
  }
  return std::nullopt;
}

}  // namespace

OsInfo current_os_info() {
  return OsInfo{"linux", "linux", "unix", "", std::string(kArch), system_version(), user_locale()};
}

}  // namespace vantori::framework::facilities
