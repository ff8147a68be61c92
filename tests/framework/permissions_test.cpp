/*
 * Tests the `PermissionAuthority` built from the manifest's app context. `check` is tested on
 * facility, operation, window and page; `command_entry` on shell entries chosen by name and
 * companion flag; `check_url` on a grant's address scope; and `UrlPattern` on compiling and
 * matching. A hand-built authority shows that denied entries take precedence over allowed ones and
 * how argument kinds shape what reaches the program. It also shows that `add` throws for a grant
 * naming a scope the authority does not hold.
 */
#include "framework/permissions.h"

#include <gtest/gtest.h>

#include <optional>

#include "manifest/app_context.h"
#include "support/peers.h"

namespace vantori {
namespace {

using framework::ArgumentsKind;
using framework::CommandEntry;
using framework::PermissionAuthority;
using framework::UrlPattern;

// The refusal text, or nullopt when the check admits.
std::optional<std::string> refusal_of(const Result<void>& checked) {
  // A `Result<void>` tests true when the check admits, so only a refusal's error text is returned.
  if (checked) return std::nullopt;
  return checked.error();
}

// The manifest's grants, which these rules are checked against.
const PermissionAuthority& authority() {
  // The static local builds the manifest context once, on first use. Every test then shares the
  // same authority, and the returned reference stays valid for the rest of the run.
  static const auto context = manifest::build_app_context();
  return context->authority;
}

TEST(Check, RefusesWhatTheGrantsDoNotHold) {
  struct Case {
    const char* what;
    const char* facility;
    const char* operation;
    const char* window;
    const char* page;
    std::optional<std::string> refusal;
  };
  // The application's own page; every case except the two origin cases uses it.
  const char* own = "vantori://localhost/index.html";
  // Operations absent from the grants are refused with a text naming the window, and an unknown
  // facility is refused the same way. The window label must match exactly, so `"main2"` is refused
  // even though it starts with `"main"`. A page from another origin is refused with a different
  // text that names the page. A host that merely begins with `localhost` is refused too.
  const std::vector<Case> cases = {
      {"granted", "shell", "execute", "main", own, std::nullopt},
      {"granted query", "window", "is_visible", "main", own, std::nullopt},
      {"hide the window", "window", "hide", "main", own,
       "the page may not use window.hide in the window \"main\""},
      {"show the window", "window", "show", "main", own,
       "the page may not use window.show in the window \"main\""},
      {"close the window", "window", "close", "main", own,
       "the page may not use window.close in the window \"main\""},
      {"resize the window", "window", "set_size", "main", own,
       "the page may not use window.set_size in the window \"main\""},
      {"move the window", "window", "set_position", "main", own,
       "the page may not use window.set_position in the window \"main\""},
      {"retitle the window", "window", "set_title", "main", own,
       "the page may not use window.set_title in the window \"main\""},
      {"focus the window", "window", "set_focus", "main", own,
       "the page may not use window.set_focus in the window \"main\""},
      {"resize the web view", "webview", "set_size", "main", own,
       "the page may not use webview.set_size in the window \"main\""},
      {"hide the application", "app", "hide", "main", own,
       "the page may not use app.hide in the window \"main\""},
      {"read the window icon", "app", "default_window_icon", "main", own,
       "the page may not use app.default_window_icon in the window \"main\""},
      {"write to a child", "shell", "stdin_write", "main", own,
       "the page may not use shell.stdin_write in the window \"main\""},
      {"unknown facility", "registry", "read", "main", own,
       "the page may not use registry.read in the window \"main\""},
      {"another window", "shell", "execute", "other", own,
       "the page may not use shell.execute in the window \"other\""},
      {"window label look-alike", "store", "get", "main2", own,
       "the page may not use store.get in the window \"main2\""},
      {"another origin", "shell", "execute", "main", "http://127.0.0.1:8000/index.html",
       "the page at \"http://127.0.0.1:8000/index.html\" may not use shell.execute: facilities "
       "are granted only to the application's own page"},
      {"scheme look-alike", "store", "get", "main", "vantori://localhost.evil/index.html",
       "the page at \"vantori://localhost.evil/index.html\" may not use store.get: facilities "
       "are granted only to the application's own page"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal_of(authority().check(c.facility, c.operation, c.window, c.page)), c.refusal)
        << c.what;
  }
  // The bridge's form takes the page as the app's own, having refused every other before.
  EXPECT_EQ(refusal_of(authority().check("shell", "execute", "main")), std::nullopt);
}

TEST(CommandEntry, AdmitsOnlyTheNameWithTheEntrysCompanionFlag) {
  struct Case {
    const char* operation;
    const char* name;
    bool companion;
    std::optional<std::string> refusal;  // nullopt: admitted
  };
  // Names are matched case-sensitively, as the `Find-Radazaz` case shows. The companion flag must
  // equal the entry's own flag: `sysproxy` is admitted for execute only with the flag, `radazaz`
  // for spawn only with it, and `find-radazaz` only without it. The refusal says "with" or
  // "without" from the flag and names the operation's scope.
  const std::vector<Case> cases = {
      {"execute", "find-radazaz", false, std::nullopt},
      {"execute", "get-uuid", false, std::nullopt},
      {"execute", "sysproxy", true, std::nullopt},
      {"spawn", "radazaz", true, std::nullopt},
      {"execute", "rm", false,
       "the page may not execute \"rm\" without the companion flag: the execute scope holds no "
       "such entry"},
      {"execute", "sysproxy", false,
       "the page may not execute \"sysproxy\" without the companion flag: the execute scope "
       "holds no such entry"},
      {"spawn", "sysproxy", true,
       "the page may not spawn \"sysproxy\" with the companion flag: the spawn scope holds no "
       "such entry"},
      {"execute", "radazaz", true,
       "the page may not execute \"radazaz\" with the companion flag: the execute scope holds "
       "no such entry"},
      {"spawn", "radazaz", false,
       "the page may not spawn \"radazaz\" without the companion flag: the spawn scope holds no "
       "such entry"},
      {"execute", "find-radazaz", true,
       "the page may not execute \"find-radazaz\" with the companion flag: the execute scope "
       "holds no such entry"},
      {"execute", "Find-Radazaz", false,
       "the page may not execute \"Find-Radazaz\" without the companion flag: the execute scope "
       "holds no such entry"},
  };
  for (const auto& c : cases) {
    auto decision = authority().command_entry("shell", c.operation, c.name, c.companion);
    if (c.refusal) {
      ASSERT_FALSE(decision.ok()) << c.name;
      EXPECT_EQ(decision.error(), *c.refusal);
    } else {
      ASSERT_TRUE(decision.ok()) << c.name << ": " << decision.error();
      // An admitted decision holds a pointer to the entry whose name is the one asked for.
      EXPECT_EQ((*decision)->name, c.name);
    }
  }
}

TEST(CommandEntry, DeniedEntriesWinAndFixedArgumentsReplaceTheRequests) {
  PermissionAuthority local;
  framework::Scope scope;
  // One entry for each kind: `tool` has fixed arguments, `free` takes any arguments and `bare`
  // takes none.
  scope.allowed_commands = {{"tool", "tool", ArgumentsKind::fixed, {"-x"}, false},
                            {"free", "free", ArgumentsKind::any, {}, false},
                            {"bare", "bare", ArgumentsKind::none, {}, false}};
  // `tool` is both allowed and denied. The refusal below shows the denied list takes precedence,
  // with "denies it" in place of "holds no such entry".
  scope.denied_commands = {{"tool", "", ArgumentsKind::none, {}, false}};
  // The grant covers shell execute in windows matching `main`. It refers to the scope through the
  // value `add_scope` returned.
  framework::Grant grant{"shell",
                         "execute",
                         {manifest::require_window_pattern("main")},
                         {},
                         framework::GrantOrigin::local,
                         local.add_scope(scope)};
  local.add(grant);
  auto denied = local.command_entry("shell", "execute", "tool", false);
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error(),
            "the page may not execute \"tool\" without the companion flag: the execute scope "
            "denies it");
  // The request holds a space inside an argument, an empty argument and quote characters. `any`
  // passes all of them unchanged, while `none` drops them all.
  const std::vector<std::string> requested = {"a b", "", "\"q\""};
  auto free_entry = local.command_entry("shell", "execute", "free", false).value();
  EXPECT_EQ(free_entry->arguments_for(requested), requested);
  auto bare = local.command_entry("shell", "execute", "bare", false).value();
  EXPECT_TRUE(bare->arguments_for(requested).empty());
  // The test helper reaches the manifest's grants under the key `"shell|execute"`. The second
  // allowed command in the first grant's scope has fixed arguments, so it returns its own list
  // whatever is requested.
  EXPECT_EQ(
      authority()
          .scope(
              *testing::Peer<PermissionAuthority>::grants(authority()).at("shell|execute")[0].scope)
          ->allowed_commands[1]
          .arguments_for(requested),
      (std::vector<std::string>{"/FO", "LIST", "/FI", "ImageName eq radazaz.exe"}));

  // Only one scope was added to `local`, so a grant naming scope 99 makes `add` throw
  // `std::invalid_argument`.
  framework::Grant dangling{"shell", "spawn", {}, {}, framework::GrantOrigin::local, 99};
  EXPECT_THROW(local.add(dangling), std::invalid_argument);
}

TEST(UrlScope, AdmitsEveryHttpAndHttpsAddressAndNothingElse) {
  // The scheme is matched without regard to case, and only http and https are admitted. `https:`
  // without `//`, a bare host and the empty string are refused, each with the same "outside its
  // scope" text.
  const std::vector<std::pair<const char*, bool>> addresses = {
      {"https://example.com/", true},
      {"https://example.com/a/b?c=d#e", true},
      {"http://127.0.0.1:18080/srv/x", true},
      {"HTTPS://Example.com/", true},
      {"Http://example.com", true},
      {"ftp://example.com/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https:example.com", false},
      {"example.com", false},
      {"", false},
  };
  for (const auto& [address, admitted] : addresses) {
    auto checked = authority().check_url("http", "fetch", address);
    EXPECT_EQ(checked.ok(), admitted) << address;
    if (!checked) {
      EXPECT_EQ(checked.error(), "the page may not use http.fetch for \"" + std::string(address) +
                                     "\": the address is outside its scope");
    }
  }
  EXPECT_TRUE(authority().check_url("http", "fetch_send", "https://a/").ok());
  // An operation whose grant has no scope admits no address.
  EXPECT_FALSE(authority().check_url("shell", "open", "https://a/").ok());
}

TEST(UrlPattern, TellsOneStarFromTwo) {
  // One star does not cross `/`, so `x/y` is refused. Nor can a star in the host span a path to
  // reach `.example.com`. Two stars cross dots and slashes alike, and `?` matches exactly one
  // character.
  auto one = *UrlPattern::compile("https://*.example.com/*");
  EXPECT_TRUE(one.matches("https://api.example.com/x"));
  EXPECT_FALSE(one.matches("https://api.example.com/x/y"));
  EXPECT_FALSE(one.matches("https://evil.com/.example.com/x"));
  auto two = *UrlPattern::compile("https://**.example.com/**");
  EXPECT_TRUE(two.matches("https://a.b.example.com/x/y"));
  auto single = *UrlPattern::compile("http://?.io/");
  EXPECT_TRUE(single.matches("http://a.io/"));
  EXPECT_FALSE(single.matches("http://ab.io/"));
  // Refused patterns: empty, a bare `**`, no scheme, a scheme starting with a digit, and a single
  // slash after the scheme.
  for (const char* bad : {"", "**", "//x", "1http://x", "https:/x"}) {
    EXPECT_FALSE(UrlPattern::compile(bad)) << bad;
  }
  // The state set keeps a long address with many stars cheap.
  auto stars = *UrlPattern::compile("https://*a*a*a*a*a*a*a*a*a*a*b");
  // The address has no final `b`, so every placement of the ten stars must fail before `matches`
  // can answer false.
  EXPECT_FALSE(stars.matches("https://" + std::string(20000, 'a')));
}

}  // namespace
}  // namespace vantori
