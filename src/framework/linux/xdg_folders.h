#pragma once

#include <string>

// The per-user base folders of the XDG base directory rules. Each throws std::runtime_error
// when the user has no home folder to fall back on.
namespace vantori::framework::linux_gtk {

// $XDG_DATA_HOME when it is an absolute path (the rules ignore a relative one), else
// ~/.local/share.
std::string data_home();
// $XDG_CACHE_HOME when it is an absolute path, else ~/.cache.
std::string cache_home();

}  // namespace vantori::framework::linux_gtk
