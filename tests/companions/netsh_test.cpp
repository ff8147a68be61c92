#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/programs.h"

namespace vantori::companions::testing {
namespace {

const std::vector<std::string> kCommand{"interface", "ipv4", "show", "excludedportrange",
                                        "protocol=tcp"};
constexpr const char* kSourceVariable = "VANTORI_RESERVED_PORTS_FILE";

// One printed line; system_managed records whether the line carried a star.
struct Range {
  long start;
  long end;
  bool system_managed;
  bool operator==(const Range&) const = default;
};

// An all-blank line becomes empty instead of failing the substr arithmetic.
std::string trim(const std::string& text) {
  auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

// A final newline adds no empty trailing line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  std::string line;
  while (std::getline(stream, line, '\n')) lines.push_back(line);
  return lines;
}

std::vector<std::string> fields_of(const std::string& text) {
  std::vector<std::string> fields;
  std::stringstream stream(text);
  std::string field;
  while (stream >> field) fields.push_back(field);
  return fields;
}

// A field's leading decimal digits, as the page reads them.
std::optional<long> whole_number(const std::string& field) {
  // Only the leading digits count: "5010*" reads as 5010, while "*" or "Start" read as nothing.
  std::size_t digits = 0;
  while (digits < field.size() && std::isdigit(static_cast<unsigned char>(field[digits]))) ++digits;
  if (digits == 0) return std::nullopt;
  return std::stol(field.substr(0, digits));
}

// The page's reading of the tool's output, step by step.
std::vector<Range> parse_netsh_output(const std::string& output) {
  std::vector<std::string> lines;
  for (const auto& line : lines_of(output)) {
    if (!trim(line).empty()) lines.push_back(line);
  }
  // Ranges start after the first dashed line, or at the first line when there is none.
  std::size_t start = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("---") != std::string::npos) {
      start = i + 1;
      break;
    }
  }
  std::vector<Range> ranges;
  for (std::size_t i = start; i < lines.size(); ++i) {
    std::string line = trim(lines[i]);
    if (line.find("---") != std::string::npos) continue;
    // The star is recorded, then removed, and lone "-" fields are dropped. The footer "* -
    // Administered port exclusions." is therefore left with three words, none starting with a
    // digit, so it yields no range.
    bool system_managed = line.find('*') != std::string::npos;
    std::erase(line, '*');
    std::vector<std::string> fields;
    for (auto& field : fields_of(trim(line))) {
      if (field != "-") fields.push_back(field);
    }
    // The header "Start Port    End Port" is also skipped in effect, since "Start" has no leading
    // digits.
    if (fields.size() < 2) continue;
    auto first = whole_number(fields[0]);
    auto second = whole_number(fields[1]);
    if (first && second) ranges.push_back({*first, *second, system_managed});
  }
  return ranges;
}

// The page's port check: the first range line that holds the port.
std::optional<Range> check_port(const std::string& output, long port) {
  // A looser reading that skips only blank and "--" lines: for port 5010 the line "5000 5010 *"
  // matches because 5000 <= 5010 <= 5010.
  for (const auto& line : lines_of(output)) {
    if (trim(line).empty() || line.find("--") != std::string::npos) continue;
    auto fields = fields_of(trim(line));
    if (fields.size() < 2) continue;
    auto first = whole_number(fields[0]);
    auto last = whole_number(fields[1]);
    if (first && last && *first <= port && port <= *last) {
      return Range{*first, *last, line.find('*') != std::string::npos};
    }
  }
  return std::nullopt;
}

// Runs the under-test build with the fixed command, pointing the variable at the given source
// file.
Outcome netsh_under_test(const std::string& source) {
  return run_program({kNetshUnderTest, kCommand, {{kSourceVariable, source}}});
}

TEST(Netsh, PrintsTheReservedRangesInTheToolsLayout) {
  TemporaryDirectory directory;
  auto outcome = netsh_under_test(directory.write("ports", "80,5000-5010\n"));

  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  // Each number is right-aligned to the width of its dashed header, and a star marks every line.
  EXPECT_EQ(outcome.out,
            "\n"
            "Protocol tcp Port Exclusion Ranges\n"
            "\n"
            "Start Port    End Port\n"
            "----------    --------\n"
            "        80          80     *\n"
            "      5000        5010     *\n"
            "\n"
            "* - Administered port exclusions.\n"
            "\n");
}

TEST(Netsh, OutputParsesBackToTheFixturesRanges) {
  struct {
    std::string fixture;
    std::vector<Range> ranges;
  } cases[] = {
      {"1082,5000-5010,49152-49160\n",
       {{1082, 1082, true}, {5000, 5010, true}, {49152, 49160, true}}},
      {"0-1,65535\n", {{0, 1, true}, {65535, 65535, true}}},
      {"8080", {{8080, 8080, true}}},
      {"\n", {}},
      {"", {}},
  };
  TemporaryDirectory directory;
  for (const auto& entry : cases) {
    auto outcome = netsh_under_test(directory.write("ports", entry.fixture));
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(parse_netsh_output(outcome.out), entry.ranges) << entry.fixture;
  }
}

TEST(Netsh, ThePagesPortCheckFindsTheRangeBoundaries) {
  TemporaryDirectory directory;
  auto output = netsh_under_test(directory.write("ports", "1082,5000-5010\n")).out;
  EXPECT_EQ(check_port(output, 1082), (Range{1082, 1082, true}));
  EXPECT_EQ(check_port(output, 5000), (Range{5000, 5010, true}));
  EXPECT_EQ(check_port(output, 5010), (Range{5000, 5010, true}));
  EXPECT_EQ(check_port(output, 1081), std::nullopt);
  EXPECT_EQ(check_port(output, 1083), std::nullopt);
  EXPECT_EQ(check_port(output, 4999), std::nullopt);
  EXPECT_EQ(check_port(output, 5011), std::nullopt);
}

TEST(Netsh, AMalformedSourceIsAnErrorWithoutRanges) {
  TemporaryDirectory directory;
  // Bad text, a reversed range, a port above 65535, an empty entry and a space-separated pair must
  // each fail with exit code 1 and no output.
  for (std::string fixture : {"80,x\n", "90-80\n", "70000\n", "80,,90\n", "1 2\n"}) {
    auto path = directory.write("ports", fixture);
    auto outcome = netsh_under_test(path);
    EXPECT_EQ(outcome.exit_code, 1) << fixture;
    EXPECT_EQ(outcome.out, "") << fixture;
    EXPECT_TRUE(outcome.err.starts_with("netsh: " + path + ": unexpected entry '")) << outcome.err;
    // The page reads standard error when standard output is empty; it must hold no range.
    EXPECT_TRUE(parse_netsh_output(outcome.err).empty()) << outcome.err;
    EXPECT_EQ(check_port(outcome.err, 80), std::nullopt) << outcome.err;
  }
  // A missing source gives the system's reason in one line.
  auto missing = netsh_under_test(directory.path() + "/absent");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err,
            "netsh: cannot read " + directory.path() + "/absent: No such file or directory\n");
}

// The release build is given a fixture covering every port, yet its output must equal the
// under-test build's output for a copy of the kernel's reserved list.
TEST(Netsh, TheReleaseBuildReadsOnlyTheKernelsReservedPorts) {
  TemporaryDirectory directory;
  std::ifstream kernel("/proc/sys/net/ipv4/ip_local_reserved_ports");
  std::stringstream reserved;
  reserved << kernel.rdbuf();
  auto from_kernel = netsh_under_test(directory.write("kernel", reserved.str()));
  ASSERT_EQ(from_kernel.exit_code, 0) << from_kernel.err;

  auto release =
      run_program({kNetsh, kCommand, {{kSourceVariable, directory.write("fixture", "1-65535\n")}}});

  EXPECT_EQ(release.exit_code, 0) << release.err;
  EXPECT_EQ(release.out, from_kernel.out);
}

// Every command word is given in a different case, and the output must still hold the one range.
TEST(Netsh, ReadsItsWordsWithoutRegardToCase) {
  TemporaryDirectory directory;
  auto outcome = run_program({kNetshUnderTest,
                              {"INTERFACE", "IPv4", "Show", "ExcludedPortRange", "PROTOCOL=TCP"},
                              {{kSourceVariable, directory.write("ports", "80\n")}}});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(parse_netsh_output(outcome.out), (std::vector<Range>{{80, 80, true}}));
}

}  // namespace
}  // namespace vantori::companions::testing
