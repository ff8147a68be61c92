#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "framework/facility.h"
#include "result/result.h"

// The key-value store for the page: named files of one JSON object each (key -> JSON value),
// kept in the per-user data folder of the application's identifier.
//
// Operations ("plugin:store|<operation>"), arguments -> result:
//   load {path} -> {rid}         opens the file, or an empty store when there is none yet; the
//                                same path gives the same rid for the life of the process
//   get_store {path} -> {rid} | null   the rid of a store already open, without opening one
//   get {rid, key} -> {exists, value}  value is null when the key is absent
//   set {rid, key, value} -> null
//   has {rid, key} -> bool;  delete {rid, key} -> bool (whether the key was there)
//   clear {rid} -> null;  reset {rid} -> null (no defaults are configured, so reset empties the
//                                store as clear does)
//   keys {rid} -> [text];  values {rid} -> [json];  entries {rid} -> [[text, json]];
//   length {rid} -> int      (keys in the order of their UTF-8 bytes)
//   reload {rid} -> null     reads the file again, dropping changes that were not saved
//   save {rid} -> null       writes the store to its file
// Changes live in memory until `save`. A path is a plain file name: "..", separators and
// absolute paths are refused, and so are names ending in ".saving" (a save's temporary file).
// A file that holds no JSON object, or one nested deeper than kNestingLimit, is moved aside as
// "<name>.broken-<UTC time>" (reported on standard error) and the store opens empty, so the next
// save never overwrites it; so is a file larger than kMaxStoreBytes, and anything that is not a
// regular file, but for a symbolic link of the user's to a regular file of the user's (as
// dotfile managers leave them): that is read, and saved through, so it stays a link. A save
// whose text would be larger than kMaxStoreBytes is refused. Something at the data folder's name
// that is neither a folder nor a link to one is moved aside the same way, beside it. When the
// folder cannot be made at all, load still opens an empty store (standard error says why) whose
// reload and save fail with that cause. Every operation runs under one lock, so writes are
// serialised.
namespace vantori::framework::facilities {

inline constexpr std::size_t kMaxStoreBytes = 1024 * 1024;

// Succeeds when `path` names a store file directly inside the folder, else fails with why it
// cannot name one (names ending in files::kSavingSuffix are a save's temporary files).
Result<void> check_store_path(std::string_view path);

class Store : public Facility {
 public:
  Store();
  ~Store() override;

  std::string_view name() const override;
  // On the main thread, answered before it returns: a store file is small and written there.
  void handle(std::string_view operation, CommandCall& call, App& app) override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace vantori::framework::facilities
