#pragma once

#include <string>

#include "result/result.h"

// The per-user base folders of the XDG base directory rules: the variable when it is an
// absolute path (the rules ignore a relative one), else the folder below the home folder
// ($HOME, else the user's passwd entry). Each fails when the user has no home folder.
namespace vantori::files {

// $XDG_DATA_HOME, else ~/.local/share.
Result<std::string> data_home();
// $XDG_CACHE_HOME, else ~/.cache.
Result<std::string> cache_home();
// $XDG_STATE_HOME, else ~/.local/state.
Result<std::string> state_home();

}  // namespace vantori::files
