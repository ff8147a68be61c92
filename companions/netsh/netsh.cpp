// netsh: lists the reserved TCP port ranges in the layout of the Windows tool's
// "interface ipv4 show excludedportrange protocol=tcp".
//
// On this platform the reserved ports are /proc/sys/net/ipv4/ip_local_reserved_ports, which
// only the administrator sets, so every range is listed as an administered one ("*").
// Words are read without regard to case, as the Windows tool reads them.
// Exit codes: 0 listed, 1 the reserved ports cannot be read, 2 bad command line.
//
// A test build (VANTORI_NETSH_TEST_SOURCE defined) reads the ports from the file named by the
// environment variable VANTORI_RESERVED_PORTS_FILE when it is set; a release build has no such
// path.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_line.h"
#include "netsh/netsh_texts.h"
#include "result/result.h"
#include "text/ascii.h"
#include "text/decimal.h"

namespace vantori::netsh {
namespace {

constexpr const char* kReservedPortsPath = "/proc/sys/net/ipv4/ip_local_reserved_ports";
#ifdef VANTORI_NETSH_TEST_SOURCE
constexpr const char* kTestSourceVariable = "VANTORI_RESERVED_PORTS_FILE";
#endif

// The one command this stand-in knows, word by word.
constexpr std::string_view kCommandWords[] = {"interface", "ipv4", "show", "excludedportrange",
                                              "protocol=tcp"};

struct Options {
  std::string source_path;
};

struct PortRange {
  unsigned first;
  unsigned last;
};

Result<Options> parse_command_line(const std::vector<std::string_view>& args) {
  constexpr std::size_t kWordCount = std::size(kCommandWords);
  for (std::size_t i = 0; i < args.size() && i < kWordCount; ++i) {
    if (!text::equals_ignoring_ascii_case(args[i], kCommandWords[i])) {
      return failure("expected '" + std::string(kCommandWords[i]) + "' at argument " +
                     std::to_string(i + 1) + ", not '" + std::string(args[i]) + "'");
    }
  }
  if (args.size() < kWordCount) return failure("the command is incomplete");
  if (args.size() > kWordCount) {
    return failure("unexpected argument '" + std::string(args[kWordCount]) + "'");
  }
  Options options{kReservedPortsPath};
#ifdef VANTORI_NETSH_TEST_SOURCE
  if (const char* path = std::getenv(kTestSourceVariable)) options.source_path = path;
#endif
  return options;
}

// The kernel's list: ports and FIRST-LAST ranges separated by commas, or nothing at all.
Result<std::vector<PortRange>> parse_reserved_ports(std::string_view list) {
  while (!list.empty() && (list.back() == '\n' || list.back() == ' ')) list.remove_suffix(1);
  std::vector<PortRange> ranges;
  if (list.empty()) return ranges;
  for (std::string_view item : text::split(list, ',')) {
    auto dash = item.find('-');
    // Leading zeros and port 0 are read as the kernel reads the list.
    auto first = text::read_port(item.substr(0, dash), text::PortZero::allowed);
    auto last = dash == std::string_view::npos
                    ? first
                    : text::read_port(item.substr(dash + 1), text::PortZero::allowed);
    if (!first || !last || *last < *first) {
      return failure("unexpected entry '" + std::string(item) + "'");
    }
    ranges.push_back({*first, *last});
  }
  return ranges;
}

std::string right_aligned(unsigned value, std::size_t width) {
  std::string digits = std::to_string(value);
  return std::string(digits.size() < width ? width - digits.size() : 0, ' ') + digits;
}

int run(const Options& options) {
  std::ifstream in(options.source_path);
  std::ostringstream content;
  if (in) content << in.rdbuf();
  if (!in || in.bad()) {
    return companions::report_failure(
        texts::kProgram, "cannot read " + options.source_path + ": " + std::strerror(errno));
  }
  auto ranges = parse_reserved_ports(content.str());
  if (!ranges) {
    return companions::report_failure(texts::kProgram, options.source_path + ": " + ranges.error());
  }
  std::string output(texts::kHead);
  for (const auto& range : *ranges) {
    output.append(right_aligned(range.first, 10)).append("    ");
    output.append(right_aligned(range.last, 8)).append(texts::kAdministeredMark).append("\n");
  }
  output.append(texts::kFoot);
  std::fwrite(output.data(), 1, output.size(), stdout);
  return std::fflush(stdout) == 0 ? companions::kExitOk : companions::kExitFailure;
}

}  // namespace
}  // namespace vantori::netsh

int main(int argc, char** argv) {
  using namespace vantori::netsh;
  return vantori::companions::run_program(argc, argv, texts::kProgram, texts::kUsage,
                                          &parse_command_line, &run);
}
