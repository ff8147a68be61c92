#include "framework/facilities/shell.h"

#include <array>
#include <iostream>
#include <limits>

#include "framework/app.h"
#include "framework/executable.h"
#include "framework/facilities/facilities.h"
#include "framework/facilities/shell_texts.h"
#include "text/ascii.h"
#include "text/charset.h"

namespace vantori::framework {
namespace facilities {

// What the page's `options` may set for a program it runs.
struct LaunchOptions {
  bool sidecar = false;
  std::optional<std::string> cwd;
  std::string encoding = "utf-8";
};

// The arguments the page gives a program.
struct ProgramArguments {
  std::vector<std::string> list;
};

namespace {

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The member `key` of the options read as T; a failure names the member.
template <class T>
Result<T> read_option(const Json& options, std::string_view key) {
  Result<T> read = read_member<T>(options, key);
  if (!read) return failure(texts::bad_option(key, read.error()));
  return read;
}

}  // namespace
}  // namespace facilities

template <>
struct ArgumentReader<facilities::LaunchOptions> {
  static Result<facilities::LaunchOptions> read(const Json& value) {
    using facilities::read_option;
    if (!value.is_object()) return failure(std::string(facilities::texts::kExpectedObject));
    auto sidecar = read_option<std::optional<bool>>(value, "sidecar");
    if (!sidecar) return failure(std::move(sidecar).error());
    auto cwd = read_option<std::optional<std::string>>(value, "cwd");
    if (!cwd) return failure(std::move(cwd).error());
    if (*cwd && facilities::holds_nul(**cwd)) {
      return failure(std::string(facilities::texts::kHoldsNul));
    }
    auto encoding = read_option<std::optional<std::string>>(value, "encoding");
    if (!encoding) return failure(std::move(encoding).error());
    facilities::LaunchOptions options;
    options.sidecar = sidecar->value_or(options.sidecar);
    options.cwd = std::move(*cwd);
    if (*encoding) options.encoding = std::move(**encoding);
    return options;
  }
};

// Every argument reaches the program as it is, so a NUL, which no program can be given, is
// refused rather than cut.
template <>
struct ArgumentReader<facilities::ProgramArguments> {
  static Result<facilities::ProgramArguments> read(const Json& value) {
    const std::string expected(facilities::texts::kExpectedTextList);
    if (!value.is_array()) return failure(expected);
    facilities::ProgramArguments arguments;
    for (const Json& arg : value) {
      if (!arg.is_string()) return failure(expected);
      arguments.list.push_back(arg.get<std::string>());
      if (facilities::holds_nul(arguments.list.back())) {
        return failure(std::string(facilities::texts::kHoldsNul));
      }
    }
    return arguments;
  }
};

namespace facilities {

namespace {

bool is_word_character(char c) { return text::is_ascii_alnum(c) || c == '_'; }

Json optional_number(std::optional<int> number) { return number ? Json(*number) : Json(nullptr); }

// {code, signal}, the one not set null.
Json end_fields(const ChildEnd& end) {
  return {{"code", optional_number(end.code)}, {"signal", optional_number(end.signal)}};
}

}  // namespace

bool may_open(std::string_view address) {
  for (std::string_view scheme : {"mailto:", "tel:"}) {
    if (text::starts_with_ignoring_ascii_case(address, scheme)) {
      return address.size() > scheme.size();
    }
  }
  std::string_view rest;
  if (text::starts_with_ignoring_ascii_case(address, "http://")) {
    rest = address.substr(7);
  } else if (text::starts_with_ignoring_ascii_case(address, "https://")) {
    rest = address.substr(8);
  } else {
    return false;
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  auto at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  return !host.empty() && is_word_character(host.front());
}

std::string decode_output(std::string_view bytes, std::string_view encoding_label) {
  return text::decode_body(bytes, encoding_label);
}

struct Shell::Request {
  std::string entry;
  bool companion = false;
  ProgramLaunch launch;
  std::string encoding;
};

Shell::Shell() : Shell(executable_directory().value_or("")) {}

Shell::Shell(std::string program_directory, std::shared_ptr<ProcessRunner> runner)
    : runner_(std::move(runner)) {
  if (!program_directory.empty()) program_directory_ = std::move(program_directory);
}

Shell::~Shell() = default;

std::string_view Shell::name() const { return kShell; }

void Shell::handle(std::string_view operation, CommandCall& call, App& app) {
  static constexpr std::array<Operation<void (Shell::*)(CommandCall&, App&)>, 4> kOperations{{
      {"execute", &Shell::execute},
      {"spawn", &Shell::spawn},
      {"kill", &Shell::kill},
      {"open", &Shell::open},
  }};
  serve_operation(kOperations, operation, call, app, *this);
}

std::optional<Shell::Request> Shell::read_request(CommandCall& call, std::string_view operation,
                                                  const PermissionAuthority& authority) const {
  auto program = call.arg<std::string>("program");
  if (!program) return std::nullopt;
  auto given_options = call.arg<std::optional<LaunchOptions>>("options");
  if (!given_options) return std::nullopt;
  LaunchOptions options = given_options->value_or(LaunchOptions{});

  auto decision = authority.command_entry(name(), operation, *program, options.sidecar);
  if (!decision) {
    call.reply.reject(std::move(decision).error());
    return std::nullopt;
  }
  const CommandEntry& entry = **decision;

  // Only an entry that takes any arguments looks at the request's; the others run what the
  // entry says, whatever the request carries.
  std::vector<std::string> requested;
  if (entry.arguments == ArgumentsKind::any) {
    auto given = call.arg<std::optional<ProgramArguments>>("args");
    if (!given) return std::nullopt;
    if (*given) requested = std::move((*given)->list);
  }
  if (!program_directory_) {
    call.reply.reject(std::string(texts::kNoDirectory));
    return std::nullopt;
  }
  return Request{entry.name,
                 entry.companion,
                 {*program_directory_ + "/" + entry.executable(), entry.arguments_for(requested),
                  std::move(options.cwd)},
                 std::move(options.encoding)};
}

void Shell::execute(CommandCall& call, App& app) {
  auto request = read_request(call, "execute", app.context().authority);
  if (!request) return;
  runner_->run(request->launch,
               [reply = call.reply, entry = request->entry, companion = request->companion,
                encoding = request->encoding](auto outcome) mutable {
                 if (!outcome) {
                   reply.reject(texts::cannot_run(entry, outcome.error()));
                   return;
                 }
                 // A companion of ours says on its standard error what the user or a developer must
                 // see (a desktop proxy that cannot be put back, say), as it does when the client
                 // runs it itself; the tools' error texts are answers for the page alone.
                 if (companion) std::cerr << outcome->err << std::flush;
                 Json result = end_fields(*outcome);
                 result["stdout"] = decode_output(outcome->out, encoding);
                 result["stderr"] = decode_output(outcome->err, encoding);
                 reply.resolve(result);
               });
}

void Shell::spawn(CommandCall& call, App& app) {
  auto request = read_request(call, "spawn", app.context().authority);
  if (!request) return;
  // The page has the answer, and so the pid, before the event of that child's end: both go
  // through the main loop, the answer first.
  auto started = runner_->start(request->launch, [&app](ProcessId pid, ChildEnd end) {
    Json ended = end_fields(end);
    ended["pid"] = pid;
    app.emit(kChildEndedEvent, ended);
  });
  if (!started) {
    call.reply.reject(texts::cannot_run(request->entry, started.error()));
    return;
  }
  call.reply.resolve(Json{{"pid", *started}});
}

void Shell::kill(CommandCall& call, App&) {
  auto pid = call.arg<Json>("pid");
  if (!pid) return;
  if (!pid->is_number_integer()) {
    call.reply.reject(invalid_argument_text(call.name, "pid", texts::kExpectedProcessId));
    return;
  }
  // Any whole number is a process id the page may name; one that no child can have is refused
  // as any other that is no child's.
  using Limits = std::numeric_limits<ProcessId>;
  bool in_range = pid->is_number_unsigned()
                      ? pid->get<std::uint64_t>() <= std::uint64_t{Limits::max()}
                      : pid->get<std::int64_t>() >= std::int64_t{Limits::min()};
  auto ended = [reply = call.reply]() mutable { reply.resolve(nullptr); };
  if (!in_range || !runner_->kill(pid->get<ProcessId>(), ended)) {
    call.reply.reject(texts::kill_refused(pid->dump()));
  }
}

void Shell::open(CommandCall& call, App&) {
  auto address = call.arg<std::string>("path");
  if (!address) return;
  if (!may_open(*address)) {
    call.reply.reject(texts::open_refused(*address));
    return;
  }
  runner_->open_uri(*address, [reply = call.reply, address = *address](auto opened) mutable {
    if (opened) {
      reply.resolve(nullptr);
    } else {
      reply.reject(texts::cannot_open(address, opened.error()));
    }
  });
}

}  // namespace facilities
}  // namespace vantori::framework
