// The manifest's grants and scopes, as the permission authority holds them.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "framework/permissions.h"
#include "manifest/app_context.h"
#include "manifest/permissions.h"
#include "support/peers.h"

namespace vantori {

namespace {

using Inspect = testing::Peer<framework::PermissionAuthority>;

using framework::ArgumentsKind;
using framework::CommandEntry;
using framework::PermissionAuthority;

// Builds the context once, on the first call, and keeps it for the rest of the run. The reference
// every test takes to its authority therefore stays valid, and all tests in this file read the
// same authority.
const PermissionAuthority& authority() {
  static const auto context = manifest::build_app_context();
  return context->authority;
}

// Grants are keyed "facility|operation". The expected key set is built from this table and
// compared whole against the authority's keys, so a single wrong name shows up as a set difference
// and not only as a count.
TEST(Grants, AreTheManifestsOneHundredAndThirtyFiveForTheMainWindowOnly) {
  // By facility, each operation by the name the page calls it with: a renamed, missing or
  // added operation shows by its name.
  const std::map<std::string, std::set<std::string>> operations = {
      {"app",
       {"framework_version", "identifier", "installer_kind", "name", "register_listener",
        "remove_listener", "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "from_rgba", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu",
        "set_as_window_list_menu",
        "set_as_window_menu",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"}},
      {"webview", {"list", "position", "size", "toggle_devtools"}},
      {"window",
       {"available_monitors",
        "current_monitor",
        "cursor_position",
        "inner_position",
        "inner_size",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "list",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "theme",
        "title",
        "toggle_maximize"}},
      {"http", {"fetch", "fetch_cancel", "fetch_read_body", "fetch_send"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
        "register_action_types", "register_listener", "remove_active", "request_permission",
        "show"}},
      {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
      {"process", {"exit", "restart"}},
      {"shell", {"execute", "kill", "open", "spawn"}},
      {"store",
       {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload",
        "reset", "save", "set", "values"}},
  };
  // Flattens the table into keys such as "menu|set_icon", the same form the authority's grant map
  // is keyed by.
  std::set<std::string> expected;
  for (const auto& [facility, names] : operations) {
    for (const auto& name : names) expected.insert(facility + "|" + name);
  }
  // Checks the table itself before it is used. The fifteen facilities sum to 135 (for example,
  // window lists 26 and menu 22). Adding a name here without raising this number fails at this
  // line.
  ASSERT_EQ(expected.size(), 135u) << "operations listed here";
  std::set<std::string> granted;
  std::set<std::string> scoped;
  // Inspect reads the authority's map from key to its list of grants. Each key must hold exactly
  // one grant, for the "main" window only, with no webviews and a local origin.
  for (const auto& [key, grants] : Inspect::grants(authority())) {
    granted.insert(key);
    // This is an ASSERT so that a key with an empty list stops before grants[0] is read.
    ASSERT_EQ(grants.size(), 1u) << key;
    const auto& grant = grants[0];
    // The key the map stores must agree with the facility and operation the grant carries.
    EXPECT_EQ(key, grant.facility + "|" + grant.operation);
    ASSERT_EQ(grant.windows.size(), 1u) << key;
    EXPECT_EQ(grant.windows[0].text(), "main") << key;
    EXPECT_TRUE(grant.webviews.empty()) << key;
    EXPECT_EQ(grant.origin, framework::GrantOrigin::local) << key;
    // Only grants that hold a scope id are collected. The final check requires them to be exactly
    // the four http operations plus shell execute and spawn.
    if (grant.scope) scoped.insert(key);
  }
  EXPECT_EQ(granted, expected);
  // Counted by the authority apart from the map. With one grant per key, this must equal the 135
  // keys above.
  EXPECT_EQ(Inspect::grant_count(authority()), 135u);
  EXPECT_EQ(scoped,
            (std::set<std::string>{"http|fetch", "http|fetch_cancel", "http|fetch_read_body",
                                   "http|fetch_send", "shell|execute", "shell|spawn"}));
}

// Goes through check(), the authority's lookup by facility, operation and window label, rather
// than the stored map. Each operation of these six facilities must pass for "main".
TEST(Grants, CoverEveryOperationOfTheFacilityContract) {
  const std::vector<std::pair<const char*, std::vector<const char*>>> contract = {
      {"shell", {"execute", "spawn", "kill", "open"}},
      {"store",
       {"load", "get_store", "get", "set", "has", "delete", "clear", "reset", "keys", "values",
        "entries", "length", "reload", "save"}},
      {"http", {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel"}},
      {"notification", {"is_permission_granted", "request_permission", "notify"}},
      {"os", {"platform", "version", "arch", "family", "locale", "exe_extension", "os_type"}},
      {"process", {"exit", "restart"}},
  };
  for (const auto& [facility, operations] : contract) {
    for (const char* operation : operations) {
      // A refusal prints its own error text next to the facility and operation, so the failing
      // pair is named.
      auto checked = authority().check(facility, operation, "main");
      EXPECT_TRUE(checked.ok()) << facility << "." << operation << ": " << checked.error();
    }
  }
}

TEST(Scopes, ExecuteHoldsTheFiveEntriesInOrder) {
  const auto& grants = Inspect::grants(authority()).at("shell|execute");
  // The scope id is dereferenced without a test because the first test requires shell|execute to
  // be scoped. The ASSERT below stops the test if that id resolves to no scope.
  const auto* scope = authority().scope(*grants[0].scope);
  ASSERT_NE(scope, nullptr);
  // Each entry gives, in order, what is compared below: name, program, argument kind, fixed
  // arguments, companion flag. Only "sysproxy" has an empty program, any arguments and the
  // companion flag; the other entries take fixed arguments or none.
  const std::vector<CommandEntry> expected = {
      {"get-uuid", "[guid]::NewGuid().ToString()", ArgumentsKind::none, {}, false},
      {"find-radazaz",
       "tasklist",
       ArgumentsKind::fixed,
       {"/FO", "LIST", "/FI", "ImageName eq radazaz.exe"},
       false},
      {"excludedportrange",
       "netsh",
       ArgumentsKind::fixed,
       {"interface", "ipv4", "show", "excludedportrange", "protocol=tcp"},
       false},
      {"sysproxy", "", ArgumentsKind::any, {}, true},
      {"kill-radazaz", "taskkill", ArgumentsKind::fixed, {"/f", "/im", "radazaz.exe"}, false},
  };
  // The size must match first: entries are compared by index, so both their order and their count
  // matter.
  ASSERT_EQ(scope->allowed_commands.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& entry = scope->allowed_commands[i];
    EXPECT_EQ(entry.name, expected[i].name);
    EXPECT_EQ(entry.program, expected[i].program) << entry.name;
    EXPECT_EQ(entry.arguments, expected[i].arguments) << entry.name;
    EXPECT_EQ(entry.fixed_arguments, expected[i].fixed_arguments) << entry.name;
    EXPECT_EQ(entry.companion, expected[i].companion) << entry.name;
  }
  // The execute scope allows commands only: no denied commands and no URL rules.
  EXPECT_TRUE(scope->denied_commands.empty());
  EXPECT_TRUE(scope->allowed_urls.empty() && scope->denied_urls.empty());
}

TEST(Scopes, SpawnHoldsOnlyTheCompanionRadazaz) {
  // at() throws if "shell|spawn" has no grant, so a missing grant fails the test instead of
  // reading past the map.
  const auto* scope = authority().scope(*Inspect::grants(authority()).at("shell|spawn")[0].scope);
  ASSERT_NE(scope, nullptr);
  ASSERT_EQ(scope->allowed_commands.size(), 1u);
  const auto& entry = scope->allowed_commands[0];
  EXPECT_EQ(entry.name, "radazaz");
  // executable() is checked apart from the name; for this companion entry both are "radazaz".
  EXPECT_EQ(entry.executable(), "radazaz");
  EXPECT_EQ(entry.arguments, ArgumentsKind::any);
  EXPECT_TRUE(entry.companion);
  EXPECT_TRUE(scope->denied_commands.empty());
}

TEST(Scopes, EachFetchOperationHasItsOwnScopeOfHttpsThenHttp) {
  std::set<framework::ScopeId> ids;
  for (const char* operation : {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel"}) {
    const auto& grant = Inspect::grants(authority()).at(std::string("http|") + operation)[0];
    // Gathering the ids in a set shows whether scopes are shared: four distinct ids means no two
    // operations point at the same scope.
    ids.insert(*grant.scope);
    const auto* scope = authority().scope(*grant.scope);
    ASSERT_EQ(scope->allowed_urls.size(), 2u) << operation;
    EXPECT_EQ(scope->allowed_urls[0].text(), "https://**");
    EXPECT_EQ(scope->allowed_urls[1].text(), "http://**");
    EXPECT_TRUE(scope->denied_urls.empty() && scope->allowed_commands.empty());
  }
  // Four ids from four operations: each fetch operation has a scope of its own.
  EXPECT_EQ(ids.size(), 4u);
}

}  // namespace
}  // namespace vantori
