/*
 * Runs each companion program with bad arguments and checks that it exits with code 2, writes
 * nothing to standard output, and gives the exact expected first line on standard error followed
 * by a usage block. Each row of kBadLines holds a program, its arguments and that first line. A
 * live process named kName runs throughout, so any refused taskkill row that still ended processes
 * of that name would be caught by the final waitpid.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/programs.h"

namespace vantori::companions::testing {
namespace {

struct BadLine {
  std::string program;
  std::vector<std::string> args;
  // Compared up to the first newline, so the usage text after it does not affect the match.
  std::string message;  // the first line on standard error
};

// A name that no running process has, so a program that wrongly acted would find nothing; the
// taskkill rows are checked against a live process of this name below.
const std::string kName = "vtbad" + std::to_string(::getpid());

std::vector<std::string> radazaz(std::vector<std::string> tail) {
  std::vector<std::string> args{"-d", "0", "-b", "127.0.0.1", "-l", "0", "--acl-conf", "a"};
  for (std::size_t i = 0; i < tail.size(); i += 2) {
    for (std::size_t j = 0; j < args.size(); j += 2) {
      if (args[j] == tail[i] && i + 1 < tail.size()) args[j + 1] = tail[i + 1];
    }
  }
  return args;
}

// The radazaz rows build on complete valid defaults, so each row fails for the one option it
// changes.
const BadLine kBadLines[] = {
    {kRadazaz, {}, "radazaz: option -d is required"},
    {kRadazaz, {"-d", "0"}, "radazaz: option -b is required"},
    {kRadazaz, radazaz({"-d", "1"}),
     "radazaz: only -d 0 is supported: radazaz stays in the foreground"},
    {kRadazaz, radazaz({"-b", "localhost"}), "radazaz: -b needs an IP address, not 'localhost'"},
    {kRadazaz, radazaz({"-b", "0.0.0.0"}),
     "radazaz: -b needs a loopback address (127.0.0.0/8 or ::1), not '0.0.0.0'"},
    {kRadazaz, radazaz({"-b", "::"}),
     "radazaz: -b needs a loopback address (127.0.0.0/8 or ::1), not '::'"},
    {kRadazaz, radazaz({"-b", "192.0.2.1"}),
     "radazaz: -b needs a loopback address (127.0.0.0/8 or ::1), not '192.0.2.1'"},
    {kRadazaz, radazaz({"-l", "65536"}), "radazaz: -l needs a port from 0 to 65535, not '65536'"},
    {kRadazaz, radazaz({"-l", "-1"}), "radazaz: -l needs a port from 0 to 65535, not '-1'"},
    {kRadazaz, radazaz({"--acl-conf", ""}), "radazaz: --acl-conf needs a file name"},
    {kRadazaz,
     {"-d", "0", "-b", "127.0.0.1", "-l", "0", "--acl-conf"},
     "radazaz: option --acl-conf needs a value"},
    {kRadazaz,
     {"-d", "0", "-b", "127.0.0.1", "-l", "0", "--acl-conf", "a", "stray", "x"},
     "radazaz: expected an option name at argument 9, not 'stray'"},
    {kRadazaz,
     {"-d", "0", "-b", "127.0.0.1", "-l", "0", "--acl-conf", "a", "--method"},
     "radazaz: option --method needs a value"},
    {kSysproxy, {}, "sysproxy: expected 4 arguments, got 0"},
    {kSysproxy, {"set", "2", "127.0.0.1:80"}, "sysproxy: expected 4 arguments, got 3"},
    {kSysproxy, {"set", "1", "", "", ""}, "sysproxy: expected 4 arguments, got 5"},
    {kSysproxy, {"get", "2", "127.0.0.1:80", "\"a\""}, "sysproxy: unknown action 'get'"},
    {kSysproxy, {"set", "3", "", ""}, "sysproxy: unknown mode '3' (expected 1 or 2)"},
    {kSysproxy, {"set", "1", "x", ""}, "sysproxy: mode 1 takes two empty arguments"},
    {kSysproxy,
     {"set", "2", "127.0.0.1", "\"a\""},
     "sysproxy: the proxy must be given as HOST:PORT"},
    {kSysproxy,
     {"set", "2", "127.0.0.1:0", "\"a\""},
     "sysproxy: the proxy must be given as HOST:PORT with a port from 1 to 65535"},
    {kSysproxy,
     {"set", "2", ":80", "\"a\""},
     "sysproxy: the proxy must be given as HOST:PORT with a port from 1 to 65535"},
    {kTasklist, {}, "tasklist: both /FO and /FI are required"},
    {kTasklist, {"/FO", "LIST"}, "tasklist: both /FO and /FI are required"},
    {kTasklist,
     {"/FO", "TABLE", "/FI", "ImageName eq " + kName},
     "tasklist: only the LIST format is supported"},
    {kTasklist,
     {"/FO", "LIST", "/FI", "PID eq 1"},
     "tasklist: the filter must read \"ImageName eq NAME\""},
    {kTasklist,
     {"/FO", "LIST", "/FI", "ImageName ne " + kName},
     "tasklist: the filter must read \"ImageName eq NAME\""},
    {kTasklist, {"/FO", "LIST", "/FI"}, "tasklist: option /FI needs a value"},
    {kTasklist, {"/FO", "LIST", "/FO", "LIST"}, "tasklist: option /FO is given twice"},
    {kTasklist,
     {"/FO", "LIST", "ImageName eq " + kName, "/FI"},
     "tasklist: argument 3 is not one of the options /FO, /FI"},
    {kNetsh, {}, "netsh: the command is incomplete"},
    {kNetsh,
     {"interface", "ipv4", "show", "excludedportrange"},
     "netsh: the command is incomplete"},
    {kNetsh,
     {"interface", "ipv6", "show", "excludedportrange", "protocol=tcp"},
     "netsh: expected 'ipv4' at argument 2, not 'ipv6'"},
    {kNetsh,
     {"interface", "ipv4", "show", "excludedportrange", "protocol=udp"},
     "netsh: expected 'protocol=tcp' at argument 5, not 'protocol=udp'"},
    {kNetsh,
     {"interface", "ipv4", "show", "excludedportrange", "protocol=tcp", "store=active"},
     "netsh: unexpected argument 'store=active'"},
    {kTaskkill, {}, "taskkill: option /im is required"},
    {kTaskkill, {"/im", kName}, "taskkill: only forced termination (/f) is supported"},
    {kTaskkill, {"/f"}, "taskkill: option /im is required"},
    {kTaskkill, {"/f", "/im"}, "taskkill: option /im needs a name"},
    {kTaskkill, {"/f", "/im", ""}, "taskkill: option /im needs a name"},
    {kTaskkill, {"/f", "/f", "/im", kName}, "taskkill: option /f is given twice"},
    {kTaskkill, {"/f", "/im", kName, "/t"}, "taskkill: unknown option '/t'"},
    {kTaskkill, {"/pid", "1"}, "taskkill: unknown option '/pid'"},
};

TEST(CommandLines, BadOnesAreRefusedOnStandardErrorWithUsageAndExitCode2) {
  // A live process of the name the taskkill rows give, which none of them may end.
  TemporaryDirectory directory;
  // A copy of sleep under kName, so the running process's image name is the name the taskkill rows
  // give.
  std::string program = directory.path() + "/" + kName;
  std::filesystem::copy_file("/bin/sleep", program);
  ::chmod(program.c_str(), 0755);
  // Runs for 300 seconds, well past the loop below, unless something ends it.
  Child bystander({program, {"300"}});

  for (const auto& line : kBadLines) {
    // Labels each failure with the program's file name and its quoted arguments, e.g. "taskkill
    // '/f' '/t'".
    std::string shown = std::filesystem::path(line.program).filename().string();
    for (const auto& arg : line.args) shown += " '" + arg + "'";
    auto outcome = run_program({line.program, line.args, {}, directory.path()});
    EXPECT_EQ(outcome.exit_code, 2) << shown;
    EXPECT_EQ(outcome.out, "") << shown;
    // find returns npos when there is no newline, and substr then keeps the whole text.
    EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n')), line.message) << shown;
    // The usage line must start a later line, not the first one.
    EXPECT_NE(outcome.err.find("\nusage: "), std::string::npos) << shown;
  }

  int status;
  // With WNOHANG, waitpid returns 0 only while the child is still running; any other result means
  // the bystander exited or could not be waited on.
  EXPECT_EQ(::waitpid(bystander.pid(), &status, WNOHANG), 0) << "a refused taskkill acted";
}

}  // namespace
}  // namespace vantori::companions::testing
