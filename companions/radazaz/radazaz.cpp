// radazaz: the local proxy. Listens on ADDRESS:PORT, a loopback address only, and serves HTTP
// CONNECT and plain HTTP proxy requests, connecting straight to each destination the rule file
// allows.
//
//   radazaz -d 0 -b ADDRESS -l PORT --acl-conf FILE [-x VALUE | --name VALUE]...
//
// Arguments are read in pairs. The leading pairs that name the four local options, in any
// order and each once, are the local part; the first pair that is not one of them (or repeats
// one) starts the service backend's options, which are accepted and left unused and never
// taken for a local option, so the backend cannot move the listening address. On this platform a
// "\" in FILE is read as
// "/", so the Windows-style ".\acl.conf" names acl.conf in the working directory; an absent
// rule file means no rules (format in acl_rules.h).
// At start the limit of open files is raised to the hard limit, and radazaz serves as many
// connections at once as fit under it; a client beyond them is refused at once, a client that
// takes too long over its request head is let go.
// Once listening, one line "listening on ADDRESS:PORT" goes to standard output; -l 0 takes
// any free port and that line names it. SIGTERM and SIGINT end the program with code 0.
// Exit codes: 0 stopped by a signal, 2 bad command line, 3 bad rule file, 4 cannot listen.

#include <asio.hpp>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/command_line.h"
#include "common/options.h"
#include "radazaz/acl_rules.h"
#include "radazaz/descriptor_budget.h"
#include "radazaz/proxy_server.h"
#include "radazaz/radazaz_texts.h"
#include "result/result.h"
#include "text/decimal.h"

namespace vantori::radazaz {
namespace {

constexpr int kExitBadRules = 3;
constexpr int kExitCannotListen = 4;
constexpr std::string_view kForeground = "0";

enum class OptionId { detach, bind_address, listen_port, rule_file };

constexpr companions::KnownOption<OptionId> kLocalOptions[] = {
    {"-d", OptionId::detach},
    {"-b", OptionId::bind_address},
    {"-l", OptionId::listen_port},
    {"--acl-conf", OptionId::rule_file},
};

using BackendOptions = std::vector<std::pair<std::string, std::string>>;

struct Options {
  asio::ip::address bind_address;
  std::uint16_t listen_port = 0;
  std::string rule_file;  // as given, for messages
  std::string rule_path;  // with "\" read as "/"
  BackendOptions backend_options;
};

bool is_option_name(std::string_view arg) {
  return (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-') ||
         (arg.size() >= 3 && arg.starts_with("--"));
}

// The pairs from `first` on, the service backend's options.
Result<BackendOptions> read_backend_options(const std::vector<std::string_view>& args,
                                            std::size_t first) {
  BackendOptions options;
  for (std::size_t i = first; i < args.size(); i += 2) {
    auto name = args[i];
    if (!is_option_name(name)) {
      return failure("expected an option name at argument " + std::to_string(i + 1) + ", not '" +
                     std::string(name) + "'");
    }
    if (i + 1 >= args.size()) return failure("option " + std::string(name) + " needs a value");
    options.emplace_back(name, args[i + 1]);
  }
  return options;
}

Result<Options> parse_command_line(const std::vector<std::string_view>& args) {
  auto local = companions::read_options(kLocalOptions, companions::NameCase::exact, args);
  auto backend = read_backend_options(args, local.stop ? local.stop->index : args.size());
  if (!backend) return failure(std::move(backend).error());
  for (const auto& option : kLocalOptions) {
    if (!local.has(option.id)) {
      return failure("option " + std::string(option.name) + " is required");
    }
  }
  Options options;
  options.backend_options = std::move(*backend);
  if (*local.value(OptionId::detach) != kForeground) {
    return failure("only -d 0 is supported: radazaz stays in the foreground");
  }
  auto address = *local.value(OptionId::bind_address);
  std::error_code bad_address;
  options.bind_address = asio::ip::make_address(std::string(address), bad_address);
  if (bad_address) return failure("-b needs an IP address, not '" + std::string(address) + "'");
  // Any other address would open the proxy to the network around the machine.
  if (!options.bind_address.is_loopback()) {
    return failure("-b needs a loopback address (127.0.0.0/8 or ::1), not '" +
                   std::string(address) + "'");
  }
  auto port = *local.value(OptionId::listen_port);
  // A port to listen on: 0 lets the system choose one.
  auto port_number = text::read_port(port, text::PortZero::allowed);
  if (!port_number) {
    return failure("-l needs a port from 0 to 65535, not '" + std::string(port) + "'");
  }
  options.listen_port = *port_number;
  options.rule_file = *local.value(OptionId::rule_file);
  if (options.rule_file.empty()) return failure("--acl-conf needs a file name");
  options.rule_path = options.rule_file;
  for (char& c : options.rule_path) {
    if (c == '\\') c = '/';
  }
  return options;
}

std::string format_endpoint(const asio::ip::tcp::endpoint& endpoint) {
  auto address = endpoint.address().to_string();
  if (endpoint.address().is_v6()) address = "[" + address + "]";
  return address + ":" + std::to_string(endpoint.port());
}

int run(const Options& options) {
  auto loaded = AclRules::load(options.rule_path);
  if (auto* error = std::get_if<AclError>(&loaded)) {
    std::string where = options.rule_file;
    if (error->line > 0) where += ":" + std::to_string(error->line);
    return companions::report_failure(texts::kProgram, where + ": " + error->message,
                                      kExitBadRules);
  }
  auto rules = std::make_shared<const AclRules>(std::move(std::get<AclRules>(loaded)));

  std::signal(SIGPIPE, SIG_IGN);
  asio::io_context io(1);
  ProxyServer server(io, rules, connection_cap(raise_descriptor_limit()));
  asio::ip::tcp::endpoint endpoint(options.bind_address, options.listen_port);
  if (auto error = server.listen(endpoint)) {
    return companions::report_failure(
        texts::kProgram, "cannot listen on " + format_endpoint(endpoint) + ": " + error.message(),
        kExitCannotListen);
  }
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](std::error_code, int) {
    server.stop();
    io.stop();
  });
  server.start();
  std::string ready =
      std::string(texts::kListening) + format_endpoint(server.local_endpoint()) + "\n";
  std::fwrite(ready.data(), 1, ready.size(), stdout);
  std::fflush(stdout);
  io.run();
  return companions::kExitOk;
}

}  // namespace
}  // namespace vantori::radazaz

int main(int argc, char** argv) {
  using namespace vantori::radazaz;
  return vantori::companions::run_program(argc, argv, texts::kProgram, texts::kUsage,
                                          &parse_command_line, &run);
}
