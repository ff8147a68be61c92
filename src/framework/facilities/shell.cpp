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

namespace vantori::framework::facilities {

namespace {

constexpr std::string_view kDefaultEncoding = "utf-8";

bool is_word_character(char c) { return text::is_ascii_alnum(c) || c == '_'; }

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

Json optional_number(std::optional<int> number) { return number ? Json(*number) : Json(nullptr); }

// {code, signal}, the one not set null.
Json end_fields(const ChildEnd& end) {
  return {{"code", optional_number(end.code)}, {"signal", optional_number(end.signal)}};
}

// A member that may be absent or null: nullptr then.
const Json* optional_member(const Json& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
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
  auto invalid = [&](std::string_view key, std::string_view what) {
    call.reply.reject(invalid_argument_text(call.name, key, what));
    return std::nullopt;
  };

  bool sidecar = false;
  std::optional<std::string> cwd;
  std::string encoding(kDefaultEncoding);
  if (const Json* options = optional_member(call.args, "options")) {
    if (!options->is_object()) return invalid("options", texts::kExpectedObject);
    if (const Json* value = optional_member(*options, "sidecar")) {
      if (!value->is_boolean()) return invalid("options", texts::kSidecarNotBoolean);
      sidecar = value->get<bool>();
    }
    if (const Json* value = optional_member(*options, "cwd")) {
      if (!value->is_string()) return invalid("options", texts::kCwdNotText);
      cwd = value->get<std::string>();
      if (holds_nul(*cwd)) return invalid("options", texts::kHoldsNul);
    }
    if (const Json* value = optional_member(*options, "encoding")) {
      if (!value->is_string()) return invalid("options", texts::kEncodingNotText);
      encoding = value->get<std::string>();
    }
  }

  auto decision = authority.command_entry(name(), operation, *program, sidecar);
  if (!decision) {
    call.reply.reject(std::move(decision).error());
    return std::nullopt;
  }
  const CommandEntry& entry = **decision;

  // Only an entry that takes any arguments looks at the request's; the others run what the
  // entry says, whatever the request carries.
  std::vector<std::string> requested;
  if (entry.arguments == ArgumentsKind::any) {
    if (const Json* args = optional_member(call.args, "args")) {
      if (!args->is_array()) return invalid("args", texts::kExpectedTextList);
      for (const Json& arg : *args) {
        if (!arg.is_string()) return invalid("args", texts::kExpectedTextList);
        requested.push_back(arg.get<std::string>());
        if (holds_nul(requested.back())) return invalid("args", texts::kHoldsNul);
      }
    }
  }
  if (!program_directory_) {
    call.reply.reject(std::string(texts::kNoDirectory));
    return std::nullopt;
  }
  return Request{entry.name,
                 entry.companion,
                 {*program_directory_ + "/" + entry.executable(), entry.arguments_for(requested),
                  std::move(cwd)},
                 std::move(encoding)};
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
  auto member = call.args.find("pid");
  if (member == call.args.end() || !member->is_number_integer()) {
    call.reply.reject(invalid_argument_text(call.name, "pid", texts::kExpectedProcessId));
    return;
  }
  using Limits = std::numeric_limits<ProcessId>;
  bool in_range = member->is_number_unsigned()
                      ? member->get<std::uint64_t>() <= std::uint64_t{Limits::max()}
                      : member->get<std::int64_t>() >= std::int64_t{Limits::min()};
  auto ended = [reply = call.reply]() mutable { reply.resolve(nullptr); };
  if (!in_range || !runner_->kill(member->get<ProcessId>(), ended)) {
    call.reply.reject(texts::kill_refused(member->dump()));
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

}  // namespace vantori::framework::facilities
