#pragma once

// The permission authority: what a page may ask of the framework's facilities.
//
// The program's own commands (safe_quit, get_exe_path, ...) need no grant. A facility
// operation, "plugin:<facility>|<operation>", runs only when
//   1. a grant names that facility and operation,
//   2. one of the grant's window patterns (or web-view patterns) matches the label of the
//      calling page's window ("main" is the one window the manifest grants to), and
//   3. the calling page has the grant's origin: local, the app's own page served from
//      "vantori://localhost/" (the bridge refuses every other page before it routes a call);
// and, for operations whose grant carries a scope, when the scope admits the request:
//   - command scopes (shell execute and spawn): an allowed entry bears the requested name and
//     the requested companion flag and no denied entry does; the entry, not the request,
//     decides the program and, unless it allows any arguments, the argument list;
//   - URL scopes (http fetch): the address matches an allowed pattern and no denied one.
// Everything else is refused with one text that says what was refused; a refusal changes
// nothing and runs nothing. The manifest (manifest/permissions.cpp) holds the grants.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/peer.h"
#include "result/result.h"

namespace vantori::framework {

// A shell-style glob over window labels ("main", "*", "tool-?", "[ab]*").
class WindowPattern {
 public:
  // nullopt for an unterminated "[" class or a trailing escape.
  static std::optional<WindowPattern> compile(std::string_view glob);
  bool matches(std::string_view label) const;
  const std::string& text() const { return glob_; }

 private:
  explicit WindowPattern(std::string glob) : glob_(std::move(glob)) {}
  std::string glob_;
};

// A glob over whole addresses: "**" matches any run of characters, "*" any run without "/",
// "?" one character other than "/". Schemes are compared without regard to case, as URLs
// define them ("https://**" admits every https address).
class UrlPattern {
 public:
  // nullopt unless the glob starts with a scheme and "://".
  static std::optional<UrlPattern> compile(std::string_view glob);
  bool matches(std::string_view address) const;
  const std::string& text() const { return glob_; }

 private:
  explicit UrlPattern(std::string glob) : glob_(std::move(glob)) {}
  std::string glob_;
};

// Which arguments a command-scope entry runs its program with.
enum class ArgumentsKind {
  none,   // no arguments at all
  fixed,  // exactly the entry's list, whatever the request carries
  any,    // the request's list, unchanged
};

// A program that a command scope lets the page run, by name.
struct CommandEntry {
  std::string name;     // what the page passes as the program name
  std::string program;  // the executable; empty for a companion entry, which runs `name`
  ArgumentsKind arguments = ArgumentsKind::none;
  std::vector<std::string> fixed_arguments;  // the list when `arguments` is fixed
  bool companion = false;                    // a request must carry the same flag

  // The executable's file name: `program`, or `name` for a companion.
  const std::string& executable() const { return companion ? name : program; }
  // The argument list to run with for a request that carries `requested`.
  std::vector<std::string> arguments_for(const std::vector<std::string>& requested) const;
};

// What a grant admits beyond the operation itself; the denied lists win over the allowed.
struct Scope {
  std::vector<CommandEntry> allowed_commands;
  std::vector<CommandEntry> denied_commands;
  std::vector<UrlPattern> allowed_urls;
  std::vector<UrlPattern> denied_urls;
};

using ScopeId = std::uint64_t;

// Where a calling page must come from. The app grants to its own compiled-in page only; a
// page loaded from any other address is granted nothing.
enum class GrantOrigin { local };

// One operation of one facility that pages in the matching windows may call.
struct Grant {
  std::string facility;
  std::string operation;
  std::vector<WindowPattern> windows;
  std::vector<WindowPattern> webviews;  // matched against the same label; empty here
  GrantOrigin origin = GrantOrigin::local;
  std::optional<ScopeId> scope;
};

// Decides every facility call of a page before anything runs.
class PermissionAuthority {
 public:
  // Grants by "<facility>|<operation>", each with its list of grants.
  using GrantMap = std::map<std::string, std::vector<Grant>, std::less<>>;

  ScopeId add_scope(Scope scope);
  // Throws std::invalid_argument when the grant refers to a scope that was not added.
  void add(Grant grant);

  const Scope* scope(ScopeId id) const;

  // Succeeds when the page may call the operation, else fails with the refusal text. This form
  // is for a caller that has already made sure the page is the app's own, as the bridge does.
  Result<void> check(std::string_view facility, std::string_view operation,
                     std::string_view window_label) const;
  Result<void> check(std::string_view facility, std::string_view operation,
                     std::string_view window_label, std::string_view page_uri) const;

  // The command entry that admits running `name` with the companion flag through the
  // operation, or the refusal text. Consults the scopes of the operation's grants; the caller
  // has passed check() first.
  Result<const CommandEntry*> command_entry(std::string_view facility, std::string_view operation,
                                            std::string_view name, bool companion) const;

  // Succeeds when the operation's URL scope admits the address, else fails with the refusal
  // text. An operation whose grants carry no scope admits no address.
  Result<void> check_url(std::string_view facility, std::string_view operation,
                         std::string_view address) const;

 private:
  template <class>
  friend struct testing::Peer;

  std::vector<const Scope*> scopes_of(std::string_view facility, std::string_view operation) const;

  GrantMap grants_;
  std::map<ScopeId, Scope> scopes_;
  ScopeId next_scope_ = 1;
};

}  // namespace vantori::framework
