/*
 * Tests the os and notification facilities by calling them through `call_facility` against a fake
 * app. The os answers are compared with what the test reads itself from `/etc/os-release` and
 * `uname`, with the locale variables set per case through `ScopedEnv`. `locale_tag` and
 * `os_release_version` are also checked directly on plain strings. The notification tests check
 * the fixed permission answers, that `notify` always answers even with no notification service,
 * and the exact texts that reject bad arguments.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>

#include "facility_call.h"
#include "framework/facilities/notification.h"
#include "framework/facilities/os_info.h"
#include "manifest/app_context.h"
#include "support/fake_app.h"
#include "support/scoped_env.h"

namespace vantori {
namespace {

using framework::Json;
using framework::facilities::locale_tag;
using framework::facilities::Notification;
using framework::facilities::Os;
using framework::facilities::os_release_version;
using testing::ScopedEnv;

// What the system says of itself, read here without the facility's code.
std::string expected_version() {
  // Lines are read in order and the first `VERSION_ID` with a non-empty value wins. The pattern
  // allows optional double quotes and trailing whitespace, so `VERSION_ID="12"` gives `12`. Single
  // quotes and escapes are not handled here.
  std::ifstream file("/etc/os-release");
  std::regex version_id(R"re(^VERSION_ID="?([^"]*)"?\s*$)re");
  std::smatch match;
  for (std::string line; std::getline(file, line);) {
    if (std::regex_match(line, match, version_id) && !match[1].str().empty()) return match[1];
  }
  // Reached when the file is missing or has no non-empty `VERSION_ID`; the kernel release from
  // `uname` is then the expected version.
  utsname names{};
  ::uname(&names);
  return names.release;
}

class OsTest : public ::testing::Test {
 protected:
  std::unique_ptr<framework::App> app_ = testing::fake_app({});
};

TEST_F(OsTest, AnswersWhatThePageReadsOfThisSystem) {
  utsname names{};
  ASSERT_EQ(::uname(&names), 0);
  // With `LC_ALL` unset, `LC_MESSAGES` is consulted before `LANG`. So `zh_CN.UTF-8` must give
  // `"zh-CN"` and not `"en-US"`.
  ScopedEnv lc_all("LC_ALL", std::nullopt);
  ScopedEnv lc_messages("LC_MESSAGES", "zh_CN.UTF-8");
  ScopedEnv lang("LANG", "en_US.UTF-8");
  // The `Os` is built only after the variables are in place.
  Os os;
  // `exe_extension` is expected as an empty string. `arch` is the machine name from the same
  // `uname` call asserted above.
  const std::map<std::string, Json> expected = {
      {"platform", "linux"}, {"os_type", "linux"},    {"family", "unix"},
      {"exe_extension", ""}, {"arch", names.machine}, {"version", expected_version()},
      {"locale", "zh-CN"},
  };
  for (const auto& [operation, value] : expected) {
    auto answer = testing::call_facility(os, *app_, operation);
    ASSERT_TRUE(answer.resolved) << operation << ": " << answer.text;
    EXPECT_EQ(answer.value(), value) << operation;
  }
  // Guards against a trivial pass in which both the facility and `expected_version` yield an empty
  // version.
  EXPECT_FALSE(expected.at("version").get<std::string>().empty());
  // An operation the facility lacks still gets an answer, with an error text that names both the
  // facility and the operation.
  auto unknown = testing::call_facility(os, *app_, "hostname");
  EXPECT_EQ(unknown.text, "the facility os has no operation \"hostname\"");
}

TEST_F(OsTest, TheLocaleFollowsThePosixOrderOfVariables) {
  struct Case {
    std::optional<std::string> lc_all, lc_messages, lang;
    Json locale;
  };
  // `LC_ALL` wins when set. When it is unset, `LC_MESSAGES` gives `fr-FR`. Empty strings count as
  // unset, so `LANG=sr_RS@latin` decides and its modifier is dropped. `C.UTF-8`, or no variable at
  // all, gives JSON null.
  const std::vector<Case> cases = {
      {"de_DE.UTF-8", "fr_FR", "en_US", "de-DE"},
      {std::nullopt, "fr_FR", "en_US", "fr-FR"},
      {"", "", "sr_RS@latin", "sr-RS"},
      {std::nullopt, std::nullopt, "C.UTF-8", nullptr},
      {std::nullopt, std::nullopt, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    ScopedEnv lc_all("LC_ALL", c.lc_all);
    ScopedEnv lc_messages("LC_MESSAGES", c.lc_messages);
    ScopedEnv lang("LANG", c.lang);
    // A fresh `Os` is built inside each case's scope of variables.
    Os os;
    EXPECT_EQ(testing::call_facility(os, *app_, "locale").value(), c.locale) << c.locale;
  }
}

TEST(OsText, LocaleNamesBecomeLanguageTags) {
  // The underscore becomes a hyphen, and anything after `.` or `@` is dropped. `"de"` passes
  // unchanged. `C`, `C.UTF-8`, `POSIX` and the empty name have no tag.
  const std::map<std::string, std::optional<std::string>> cases = {
      {"zh_CN.UTF-8", "zh-CN"}, {"en_US", "en-US"},
      {"sr_RS@latin", "sr-RS"}, {"de", "de"},
      {"C", std::nullopt},      {"C.UTF-8", std::nullopt},
      {"POSIX", std::nullopt},  {"", std::nullopt},
  };
  for (const auto& [name, tag] : cases) EXPECT_EQ(locale_tag(name), tag) << name;
}

TEST(OsText, TheVersionIsReadFromOsRelease) {
  // Both quote styles are accepted. A backslash escapes a quote inside double quotes, and
  // surrounding spaces and a trailing `\r` are trimmed. Comment lines are skipped and `BUILD_ID`
  // is not taken for `VERSION_ID`. A missing or empty value, or empty text, gives nullopt.
  const std::map<std::string, std::optional<std::string>> cases = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n", "12"},
      {"VERSION_ID=22.04", "22.04"},
      {"# comment\nVERSION_ID='3.19.1'\n", "3.19.1"},
      {"VERSION_ID=\"a\\\"b\"", "a\"b"},
      {"  VERSION_ID=\"7\"  \r\n", "7"},
      {"ID=arch\nBUILD_ID=rolling\n", std::nullopt},
      {"VERSION_ID=\"\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, version] : cases) EXPECT_EQ(os_release_version(text), version) << text;
}

class NotificationTest : public ::testing::Test {
 protected:
  // Unlike `OsTest`, this app is given the manifest's app context.
  std::unique_ptr<framework::App> app_ = testing::fake_app({}, manifest::build_app_context());
  Notification notification_;
};

TEST_F(NotificationTest, PermissionIsAlwaysGranted) {
  // Both answers are fixed: `true` for the query and `"granted"` for the request.
  EXPECT_EQ(testing::call_facility(notification_, *app_, "is_permission_granted").value(), true);
  EXPECT_EQ(testing::call_facility(notification_, *app_, "request_permission").value(), "granted");
}

// The test desktop has a session bus but no notification service: each notification is
// answered all the same, with the service's refusal as its error.
TEST_F(NotificationTest, NotifyAnswersWithoutANotificationService) {
  // Runs twice, so a second `notify` after the first must also come back rather than block.
  for (int i = 0; i < 2; ++i) {
    auto answer = testing::call_facility(notification_, *app_, "notify", {{"title", "启动失败!"}});
    ASSERT_TRUE(answer.answered) << "notify must not hang";
    if (!answer.resolved) {
      EXPECT_TRUE(answer.text.starts_with("the notification could not be shown: ")) << answer.text;
      EXPECT_GT(answer.text.size(), std::string("the notification could not be shown: ").size());
    }
  }
}

TEST_F(NotificationTest, NotifyWithoutATextualTitleIsRejected) {
  struct Case {
    Json args;
    std::string text;
  };
  // A missing key and a wrong type get different texts. `title` is checked as well as `body`, and
  // the case with a valid title shows that a boolean `body` is refused on its own.
  const std::vector<Case> cases = {
      {Json::object(),
       "invalid argument `title` for command `plugin:notification|notify`: the key is missing"},
      {{{"title", 1}},
       "invalid argument `title` for command `plugin:notification|notify`: expected a string, "
       "found the number 1"},
      {{{"title", "t"}, {"body", false}},
       "invalid argument `body` for command `plugin:notification|notify`: expected a string, "
       "found a boolean"},
  };
  for (const Case& c : cases) {
    auto answer = testing::call_facility(notification_, *app_, "notify", c.args);
    EXPECT_FALSE(answer.resolved) << c.args;
    EXPECT_EQ(answer.text, c.text) << c.args;
  }
}

}  // namespace
}  // namespace vantori
