#include "main/commands.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "framework/executable.h"
#include "framework/runtime.h"
#include "http_client/http_relay.h"
#include "main/backend_address.h"
#include "main/port_probe.h"
#include "main/record_arguments.h"
#include "manifest/build_settings.h"
#include "udp_client/udp_check.h"
#include "udp_client/udp_relay.h"

namespace vantori {
namespace {

// Runs the command as a task on the runtime; the task reads its own arguments and answers.
template <class Command>
void spawn_task(framework::CommandCall& call, Command command) {
  framework::async_runtime().spawn(
      [call = std::move(call), command = std::move(command)]() mutable { command(call); });
}

asio::io_context& runtime_context() { return framework::async_runtime().context(); }

// A relay's HttpResponse goes in its own JSON form, any other value as JSON.
void resolve(framework::Reply& reply, const records::HttpResponse& response) {
  reply.resolve_json_text(records::serialize_http_response(response));
}

void resolve(framework::Reply& reply, const framework::Json& value) { reply.resolve(value); }

// Answers with the value, or with the one text of why there is none.
template <class T>
void answer(framework::Reply& reply, Result<T> outcome) {
  if (outcome) {
    resolve(reply, *outcome);
  } else {
    reply.reject(std::move(outcome).error());
  }
}

// What a task hands its outcome to: it answers the call.
auto answer_when_done(framework::CommandCall& call) {
  return [reply = call.reply](auto outcome) mutable { answer(reply, std::move(outcome)); };
}

void run_send_http_request(framework::CommandCall& call) {
  auto request = call.arg<records::HttpRequest>("request");
  if (!request) return;
  request->url = backend_address(std::move(request->url));
  http_client::send_http_request(runtime_context(), std::move(*request), answer_when_done(call));
}

void run_send_udp_request(framework::CommandCall& call) {
  auto server = call.arg<std::string>("serverAddr");
  if (!server) return;
  auto request = call.arg<records::HttpRequest>("httpRequest");
  if (!request) return;
  udp_client::send_udp_request(runtime_context(), std::move(*server), std::move(*request),
                               answer_when_done(call));
}

void run_fetch_data(framework::CommandCall& call) {
  auto t = call.arg<std::uint64_t>("t");
  if (!t) return;
  http_client::fetch_text(runtime_context(), timestamp_address(*t), answer_when_done(call));
}

void run_udp_check(framework::CommandCall& call) {
  auto host = call.arg<std::string>("host");
  if (!host) return;
  auto port = call.arg<std::uint16_t>("port");
  if (!port) return;
  udp_client::udp_check(runtime_context(), std::move(*host), *port, answer_when_done(call));
}

void run_safe_quit(framework::CommandCall&) { safe_quit(); }

void run_get_exe_path(framework::CommandCall& call) { answer(call.reply, get_exe_path()); }

void run_get_a_available_port(framework::CommandCall& call) {
  auto start = call.arg<std::uint16_t>("start");
  if (!start) return;
  auto end = call.arg<std::uint16_t>("end");
  if (!end) return;
  call.reply.resolve(get_a_available_port(*start, *end));
}

enum class Runs { inline_on_main_thread, as_task };

struct Command {
  std::string_view name;
  Runs runs;
  void (*run)(framework::CommandCall&);
};

// The program's commands. Names match byte for byte; a task reads its own arguments.
constexpr std::array<Command, 7> kCommands{{
    {"safe_quit", Runs::inline_on_main_thread, &run_safe_quit},
    {"get_exe_path", Runs::inline_on_main_thread, &run_get_exe_path},
    {"get_a_available_port", Runs::inline_on_main_thread, &run_get_a_available_port},
    {"udp_check", Runs::as_task, &run_udp_check},
    {"fetch_data", Runs::as_task, &run_fetch_data},
    {"send_udp_request", Runs::as_task, &run_send_udp_request},
    {"send_http_request", Runs::as_task, &run_send_http_request},
}};

}  // namespace

std::string timestamp_address(std::uint64_t t) {
  return std::string(settings::kTimestampServiceUrl) + "/timestamp.php?t=" + std::to_string(t);
}

void safe_quit() {
  std::fflush(nullptr);
  std::_Exit(EXIT_SUCCESS);  // at once: nothing is cleaned up, no answer is sent
}

Result<std::string> get_exe_path() {
  auto path = framework::executable_path();
  if (!path) return failure("the executable's path is unknown: " + path.error());
  return path;
}

std::uint16_t get_a_available_port(std::uint16_t start, std::uint16_t end) {
  std::vector<std::uint16_t> free_ports;
  // Every port of the range is probed, as the answer is only given once the scan ends.
  for (unsigned port = start; port < end; ++port) {
    if (can_listen_on(static_cast<std::uint16_t>(port))) free_ports.push_back(port);
  }
  return free_ports.empty() ? 0 : free_ports.front();
}

bool dispatch_command(framework::CommandCall& call) {
  auto command = std::find_if(kCommands.begin(), kCommands.end(),
                              [&](const Command& c) { return c.name == call.name; });
  if (command == kCommands.end()) return false;
  if (command->runs == Runs::inline_on_main_thread) {
    command->run(call);
  } else {
    spawn_task(call, command->run);
  }
  return true;
}

}  // namespace vantori
