// Store files on Linux: the XDG data folder, owner-only files and saves that survive a crash at
// any moment, from the client's one set of such files.
#include <stdexcept>

#include "files/owner_files.h"
#include "files/xdg_folders.h"
#include "framework/facilities/store.h"

namespace vantori::framework::facilities {
namespace {

static_assert(kSavingSuffix == files::kSavingSuffix, "the store reserves the names saves use");

// The value, or the failure's text thrown as the store's platform side reports it.
template <class Value>
Value or_throw(Result<Value> outcome) {
  if (!outcome) throw std::runtime_error(outcome.error());
  if constexpr (!std::is_void_v<Value>) return std::move(*outcome);
}

}  // namespace

std::string open_store_folder(std::string_view identifier) {
  std::string folder = or_throw(files::data_home()) + "/" + std::string(identifier);
  or_throw(files::make_owner_only_folder(folder));
  return folder;
}

std::optional<std::string> read_store_file(const std::string& folder, const std::string& name) {
  return or_throw(files::read_owner_file(folder, name));
}

void write_store_file(const std::string& folder, const std::string& name, std::string_view bytes) {
  or_throw(files::write_file_atomically(folder, name, bytes));
}

std::string keep_broken_store_file(const std::string& folder, const std::string& name) {
  return or_throw(files::move_aside(folder, name));
}

}  // namespace vantori::framework::facilities
