/*
 * Implements the permission authority's decisions. Grants are filed in a map under
 * "facility|operation", and check walks that key's list, matching the window label against each
 * grant's window and web-view globs and then the page address against its origin. Scopes live in
 * their own map by id. command_entry and check_url gather the scopes of every grant for the
 * operation and consult all denied lists before any allowed list, so one denial in any scope wins.
 * URL globs run through a private linear-time matcher, while window globs go to
 * window_glob_matches.
 */
#include "framework/permissions.h"

#include <algorithm>
#include <stdexcept>

#include "framework/app_origin.h"
#include "framework/permissions_texts.h"
#include "framework/window_glob.h"
#include "text/ascii.h"

namespace vantori::framework {
namespace {

// The same key is built in add, check and scopes_of, so all three must agree on this form.
std::string grant_key(std::string_view facility, std::string_view operation) {
  return std::string(facility) + "|" + std::string(operation);
}

// Length of the scheme at the start of `url` when "://" follows it, else 0.
std::size_t scheme_length(std::string_view url) {
  if (url.empty() || !text::is_ascii_alpha(url[0])) return 0;
  std::size_t i = 1;
  while (i < url.size() &&
         (text::is_ascii_alnum(url[i]) || url[i] == '+' || url[i] == '-' || url[i] == '.')) {
    ++i;
  }
  return url.substr(i).starts_with("://") ? i : 0;
}

// The address with the scheme in lower case.
std::string normalize_scheme(std::string_view url) {
  std::size_t length = scheme_length(url);
  return text::ascii_lower(url.substr(0, length)) + std::string(url.substr(length));
}

// Runs the glob over the text as a set of reachable pattern positions, so the cost stays
// linear in the text whatever the pattern holds.
bool url_glob_matches(std::string_view glob, std::string_view text) {
  enum class Kind { literal, one, segment, any };
  struct Token {
    Kind kind;
    char c;
  };
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < glob.size(); ++i) {
    if (glob[i] == '*') {
      // Two adjacent stars become one "any" token; "***" is read as "**" followed by "*".
      bool twin = i + 1 < glob.size() && glob[i + 1] == '*';
      tokens.push_back({twin ? Kind::any : Kind::segment, 0});
      if (twin) ++i;
    } else if (glob[i] == '?') {
      tokens.push_back({Kind::one, 0});
    } else {
      tokens.push_back({Kind::literal, glob[i]});
    }
  }
  auto is_star = [](const Token& t) { return t.kind == Kind::segment || t.kind == Kind::any; };
  // reach[i] is set when the first i characters of the text can leave the pattern at token i, and
  // reach[tokens.size()] means the whole glob is used up.
  std::vector<char> reach(tokens.size() + 1, 0);
  auto close_over_stars = [&](std::vector<char>& states) {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      // A single forward pass is enough: a star marks the next state, which the loop visits later,
      // so a run of stars is crossed in one sweep.
      if (states[i] && is_star(tokens[i])) states[i + 1] = 1;
    }
  };
  reach[0] = 1;
  close_over_stars(reach);
  std::vector<char> next(reach.size());
  // Example: glob "a*b" against "axb". After 'a' the states are {1,2}; after 'x' the segment keeps
  // 1, giving {1,2}; after 'b' they are {1,2,3}, so it matches. Against "a/b", the '/' empties the
  // set and the match fails.
  for (char c : text) {
    std::fill(next.begin(), next.end(), 0);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (!reach[i]) continue;
      const Token& token = tokens[i];
      switch (token.kind) {
        case Kind::literal:
          if (c == token.c) next[i + 1] = 1;
          break;
        case Kind::one:
          if (c != '/') next[i + 1] = 1;
          break;
        case Kind::segment:
          // A segment star consumes the character and stays on its own token, so it can go on
          // consuming; a "/" ends that path.
          if (c != '/') next[i] = 1;
          break;
        case Kind::any:
          next[i] = 1;
          break;
      }
    }
    close_over_stars(next);
    reach.swap(next);
  }
  // An empty text matches only a glob made wholly of stars, or an empty glob.
  return reach[tokens.size()] != 0;
}

// Only the name and the companion flag are compared; program and arguments play no part in the
// lookup.
bool same_command(const CommandEntry& entry, std::string_view name, bool companion) {
  return entry.name == name && entry.companion == companion;
}

}  // namespace

// Only checks the syntax: the glob is stored as given and fnmatch interprets it later. Example:
// "tool-[ab" and "main\" give nullopt.
std::optional<WindowPattern> WindowPattern::compile(std::string_view glob) {
  bool in_class = false;
  for (std::size_t i = 0; i < glob.size(); ++i) {
    char c = glob[i];
    if (c == '\\') {
      if (++i == glob.size()) return std::nullopt;
    } else if (c == '[' && !in_class) {
      in_class = true;
      // A "!" or "]" right after "[" belongs to the class, so "[]a]" closes at its second "]".
      if (i + 1 < glob.size() && (glob[i + 1] == '!' || glob[i + 1] == ']')) ++i;
    } else if (c == ']' && in_class) {
      in_class = false;
    }
  }
  if (in_class) return std::nullopt;
  return WindowPattern(std::string(glob));
}

bool WindowPattern::matches(std::string_view label) const {
  return window_glob_matches(glob_, label);
}

std::optional<UrlPattern> UrlPattern::compile(std::string_view glob) {
  if (scheme_length(glob) == 0) return std::nullopt;
  return UrlPattern(normalize_scheme(glob));
}

bool UrlPattern::matches(std::string_view address) const {
  return url_glob_matches(glob_, normalize_scheme(address));
}

std::vector<std::string> CommandEntry::arguments_for(
    const std::vector<std::string>& requested) const {
  switch (arguments) {
    case ArgumentsKind::none:
      return {};
    case ArgumentsKind::fixed:
      return fixed_arguments;
    case ArgumentsKind::any:
      return requested;
  }
  // Reached only for a value outside the three enumerators.
  return {};
}

ScopeId PermissionAuthority::add_scope(Scope scope) {
  // Ids start at 1 and only grow, so none is ever handed out twice.
  ScopeId id = next_scope_++;
  scopes_.emplace(id, std::move(scope));
  return id;
}

void PermissionAuthority::add(Grant grant) {
  if (grant.scope && !scopes_.contains(*grant.scope)) {
    throw std::invalid_argument(texts::unknown_scope(*grant.scope));
  }
  // Grants for the same facility and operation accumulate; any one of them can admit a call.
  grants_[grant_key(grant.facility, grant.operation)].push_back(std::move(grant));
}

const Scope* PermissionAuthority::scope(ScopeId id) const {
  auto found = scopes_.find(id);
  return found == scopes_.end() ? nullptr : &found->second;
}

Result<void> PermissionAuthority::check(std::string_view facility, std::string_view operation,
                                        std::string_view window_label) const {
  // Passes the app origin followed by "/" as the page address, so the origin rule is decided by
  // served_by_app on that text.
  std::string own_page = std::string(kAppOrigin) + "/";
  return check(facility, operation, window_label, own_page);
}

Result<void> PermissionAuthority::check(std::string_view facility, std::string_view operation,
                                        std::string_view window_label,
                                        std::string_view page_uri) const {
  auto found = grants_.find(grant_key(facility, operation));
  bool window_granted = false;
  if (found != grants_.end()) {
    for (const Grant& grant : found->second) {
      auto matches = [&](const WindowPattern& p) { return p.matches(window_label); };
      if (std::none_of(grant.windows.begin(), grant.windows.end(), matches) &&
          std::none_of(grant.webviews.begin(), grant.webviews.end(), matches)) {
        continue;
      }
      window_granted = true;
      // The first grant whose windows match and whose page passes served_by_app admits the call;
      // other grants are still tried when it fails.
      if (grant.origin == GrantOrigin::local && served_by_app(page_uri)) return {};
    }
  }
  // The refusal names the window when no grant matched it, and the page address when a grant
  // matched but the origin did not.
  if (!window_granted) return failure(texts::not_granted(facility, operation, window_label));
  return failure(texts::foreign_origin(facility, operation, page_uri));
}

std::vector<const Scope*> PermissionAuthority::scopes_of(std::string_view facility,
                                                         std::string_view operation) const {
  std::vector<const Scope*> scopes;
  auto found = grants_.find(grant_key(facility, operation));
  if (found == grants_.end()) return scopes;
  for (const Grant& grant : found->second) {
    // scope() cannot return null here, because add accepts only ids that are already in scopes_,
    // and nothing removes a scope. Grants without a scope add nothing.
    if (grant.scope) scopes.push_back(scope(*grant.scope));
  }
  return scopes;
}

Result<const CommandEntry*> PermissionAuthority::command_entry(std::string_view facility,
                                                               std::string_view operation,
                                                               std::string_view name,
                                                               bool companion) const {
  // All denied lists are checked before any allowed list, so a denial in one scope overrides an
  // allowance in another grant's scope.
  auto scopes = scopes_of(facility, operation);
  for (const Scope* scope : scopes) {
    for (const CommandEntry& entry : scope->denied_commands) {
      if (same_command(entry, name, companion)) {
        return failure(texts::command_refused(operation, name, companion, texts::kEntryDenied));
      }
    }
  }
  for (const Scope* scope : scopes) {
    for (const CommandEntry& entry : scope->allowed_commands) {
      // The returned pointer points into scopes_ and stays valid while the authority and its
      // scopes are unchanged.
      if (same_command(entry, name, companion)) return &entry;
    }
  }
  return failure(texts::command_refused(operation, name, companion, texts::kNoSuchEntry));
}

Result<void> PermissionAuthority::check_url(std::string_view facility, std::string_view operation,
                                            std::string_view address) const {
  // With no scoped grant, scopes is empty and the address is refused as outside the scope.
  auto scopes = scopes_of(facility, operation);
  auto matches = [&](const UrlPattern& pattern) { return pattern.matches(address); };
  for (const Scope* scope : scopes) {
    if (std::any_of(scope->denied_urls.begin(), scope->denied_urls.end(), matches)) {
      return failure(texts::url_refused(facility, operation, address, texts::kUrlDenied));
    }
  }
  for (const Scope* scope : scopes) {
    if (std::any_of(scope->allowed_urls.begin(), scope->allowed_urls.end(), matches)) return {};
  }
  return failure(texts::url_refused(facility, operation, address, texts::kOutsideScope));
}

}  // namespace vantori::framework
