#pragma once

#include <string>

// The programs under test, as the build placed them.
namespace vantori::companions::testing {

inline const std::string kRadazaz = RADAZAZ_PROGRAM;
inline const std::string kSysproxy = SYSPROXY_PROGRAM;
// Ends itself before the change that $SYSPROXY_END_BEFORE_CHANGE counts to.
inline const std::string kSysproxyUnderTest = SYSPROXY_UNDER_TEST_PROGRAM;
inline const std::string kTasklist = TASKLIST_PROGRAM;
inline const std::string kNetsh = NETSH_PROGRAM;
inline const std::string kNetshUnderTest = NETSH_UNDER_TEST_PROGRAM;
inline const std::string kTaskkill = TASKKILL_PROGRAM;
inline const std::string kTasklistUnderTest = TASKLIST_UNDER_TEST_PROGRAM;
inline const std::string kTaskkillUnderTest = TASKKILL_UNDER_TEST_PROGRAM;
inline const std::string kGsettings = GSETTINGS_PROGRAM;
inline const std::string kProxyLookup = PROXY_LOOKUP_PROGRAM;
inline const std::string kRenameSelf = RENAME_SELF_PROGRAM;
inline const std::string kRunThenStay = RUN_THEN_STAY_PROGRAM;

}  // namespace vantori::companions::testing
