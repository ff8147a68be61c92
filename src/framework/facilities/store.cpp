#include "framework/facilities/store.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>

#include "files/owner_files.h"
#include "files/xdg_folders.h"
#include "framework/app.h"
#include "framework/facilities/facilities.h"
#include "framework/facilities/store_texts.h"
#include "framework/json_nesting.h"

namespace vantori::framework::facilities {
namespace {

struct OpenStore {
  std::string folder;  // empty when it could not be opened: then why_no_folder says why
  std::string why_no_folder;
  std::string name;
  Json entries = Json::object();
};

}  // namespace

struct Store::State {
  std::mutex lock;
  std::map<std::uint64_t, std::shared_ptr<OpenStore>> by_rid;
  std::map<std::string, std::uint64_t, std::less<>> rid_by_name;
  std::uint64_t next_rid = 1;
};

namespace {

using State = Store::State;

// The object that the file's text holds, or why it holds none.
Result<Json> entries_of(const std::string& text) {
  // A deeper one would run the reader, and the next save, out of stack.
  if (nests_deeper_than(text, kNestingLimit)) {
    return failure("its values nest more than " + std::to_string(kNestingLimit) + " levels deep");
  }
  try {
    Json parsed = Json::parse(text);
    if (parsed.is_object()) return parsed;
    return failure("it holds " + std::string(parsed.type_name()) + ", not an object");
  } catch (const Json::parse_error& error) {
    std::string_view what = error.what();
    return failure(std::string(what.substr(what.find(']') + 2)));
  }
}

// Moves the file aside, so that the next save never overwrites it, and says why on standard
// error; a link is moved itself, never the file it leads to.
Result<void> set_aside(const std::string& folder, const std::string& name,
                       const std::string& problem) {
  auto aside = files::move_aside(folder, name);
  if (!aside) return failure(std::move(aside).error());
  std::cerr << texts::set_aside(problem, *aside) << std::endl;
  return {};
}

// Whether something is at `path` that is no folder and leads to none: the store could never be
// kept there.
bool holds_no_folder(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code unknown;
  fs::file_status found = fs::symlink_status(path, unknown);
  if (unknown || !fs::exists(found) || fs::is_directory(found)) return false;
  return !fs::is_symlink(found) || !fs::is_directory(fs::status(path, unknown));
}

// The application's data folder, made when missing. Something else in its place is set aside
// first, as a store file that cannot be used is, so that the store can be kept again.
Result<std::string> open_store_folder(const std::string& identifier) {
  auto home = files::data_home();
  if (!home) return home;
  std::string folder = *home + "/" + identifier;
  if (holds_no_folder(folder)) {
    auto set = set_aside(*home, identifier, texts::not_a_folder(folder));
    if (!set) return failure(std::move(set).error());
  }
  return files::open_data_folder(identifier);
}

// The file's object; a file without one, or one that cannot be read as it stands, is set aside
// and the store starts empty.
Result<Json> read_entries(const std::string& folder, const std::string& name) {
  auto file =
      files::read_owner_file(folder, name, kMaxStoreBytes, files::Links::followed_when_owned);
  if (!file) return failure(std::move(file).error());
  if (file->found == files::Found::nothing) return Json::object();
  std::string problem = std::move(file->why_unusable);
  if (file->found == files::Found::content) {
    auto entries = entries_of(file->bytes);
    if (entries) return entries;
    problem = texts::not_an_object(folder + "/" + name, entries.error());
  }
  auto set = set_aside(folder, name, problem);
  if (!set) return failure(std::move(set).error());
  return Json::object();
}

// The store file `name` as it is in the data folder. Without a folder the store opens empty:
// the page still starts, and only what it saves is lost, as each save says.
Result<std::shared_ptr<OpenStore>> open_store(const std::string& identifier, std::string name) {
  auto store = std::make_shared<OpenStore>();
  store->name = std::move(name);
  auto folder = open_store_folder(identifier);
  if (!folder) {
    store->why_no_folder = std::string(texts::kFolderFailed) + folder.error();
    std::cerr << texts::opens_unsaved(store->why_no_folder) << std::endl;
    return store;
  }
  store->folder = std::move(*folder);
  auto entries = read_entries(store->folder, store->name);
  if (!entries) return failure(std::string(texts::kLoadFailed) + entries.error());
  store->entries = std::move(*entries);
  return store;
}

std::optional<std::string> read_path(CommandCall& call) {
  std::optional<std::string> path = call.arg<std::string>("path");
  if (!path) return std::nullopt;
  auto usable = check_store_path(*path);
  if (!usable) {
    call.reply.reject(std::move(usable).error());
    return std::nullopt;
  }
  return path;
}

// The store that the call's `rid` names; the call is rejected when there is none.
std::shared_ptr<OpenStore> find_store(State& state, CommandCall& call) {
  std::optional<std::uint64_t> rid = call.arg<std::uint64_t>("rid");
  if (!rid) return nullptr;
  auto found = state.by_rid.find(*rid);
  if (found == state.by_rid.end()) {
    call.reply.reject(std::string(texts::kNoStore) + std::to_string(*rid));
    return nullptr;
  }
  return found->second;
}

void load(State& state, CommandCall& call, App& app) {
  std::optional<std::string> path = read_path(call);
  if (!path) return;
  if (auto open = state.rid_by_name.find(*path); open != state.rid_by_name.end()) {
    call.reply.resolve({{"rid", open->second}});
    return;
  }
  const std::string& identifier = app.context().config.identifier;
  if (identifier.empty()) {
    call.reply.reject(std::string(texts::kNoIdentifier));
    return;
  }
  auto store = open_store(identifier, *path);
  if (!store) {
    call.reply.reject(std::move(store).error());
    return;
  }
  std::uint64_t rid = state.next_rid++;
  state.by_rid.emplace(rid, std::move(*store));
  state.rid_by_name.emplace(*path, rid);
  call.reply.resolve({{"rid", rid}});
}

void get_store(State& state, CommandCall& call, App&) {
  std::optional<std::string> path = read_path(call);
  if (!path) return;
  auto open = state.rid_by_name.find(*path);
  call.reply.resolve(open == state.rid_by_name.end() ? Json(nullptr) : Json{{"rid", open->second}});
}

void get(State& state, CommandCall& call, App&) {
  auto store = find_store(state, call);
  if (!store) return;
  std::optional<std::string> key = call.arg<std::string>("key");
  if (!key) return;
  auto found = store->entries.find(*key);
  bool exists = found != store->entries.end();
  call.reply.resolve({{"exists", exists}, {"value", exists ? *found : Json(nullptr)}});
}

void set(State& state, CommandCall& call, App&) {
  auto store = find_store(state, call);
  if (!store) return;
  std::optional<std::string> key = call.arg<std::string>("key");
  if (!key) return;
  std::optional<Json> value = call.arg<Json>("value");
  if (!value) return;
  store->entries[*key] = std::move(*value);
  call.reply.resolve(nullptr);
}

void has(State& state, CommandCall& call, App&) {
  auto store = find_store(state, call);
  if (!store) return;
  std::optional<std::string> key = call.arg<std::string>("key");
  if (!key) return;
  call.reply.resolve(store->entries.contains(*key));
}

void erase(State& state, CommandCall& call, App&) {
  auto store = find_store(state, call);
  if (!store) return;
  std::optional<std::string> key = call.arg<std::string>("key");
  if (!key) return;
  call.reply.resolve(store->entries.erase(*key) > 0);
}

void clear(State& state, CommandCall& call, App&) {
  auto store = find_store(state, call);
  if (!store) return;
  store->entries = Json::object();
  call.reply.resolve(nullptr);
}

void keys(State& state, CommandCall& call, App&) {
  auto store = find_store(state, call);
  if (!store) return;
  Json list = Json::array();
  for (const auto& [key, value] : store->entries.items()) list.push_back(key);
  call.reply.resolve(list);
}

void values(State& state, CommandCall& call, App&) {
  auto store = find_store(state, call);
  if (!store) return;
  Json list = Json::array();
  for (const auto& [key, value] : store->entries.items()) list.push_back(value);
  call.reply.resolve(list);
}

void entries(State& state, CommandCall& call, App&) {
  auto store = find_store(state, call);
  if (!store) return;
  Json list = Json::array();
  for (const auto& [key, value] : store->entries.items()) list.push_back(Json::array({key, value}));
  call.reply.resolve(list);
}

void length(State& state, CommandCall& call, App&) {
  auto store = find_store(state, call);
  if (!store) return;
  call.reply.resolve(store->entries.size());
}

void reload(State& state, CommandCall& call, App&) {
  auto store = find_store(state, call);
  if (!store) return;
  if (store->folder.empty()) {
    call.reply.reject(std::string(texts::kLoadFailed) + store->why_no_folder);
    return;
  }
  auto entries = read_entries(store->folder, store->name);
  if (!entries) {
    call.reply.reject(std::string(texts::kLoadFailed) + entries.error());
    return;
  }
  store->entries = std::move(*entries);
  call.reply.resolve(nullptr);
}

void save(State& state, CommandCall& call, App&) {
  auto store = find_store(state, call);
  if (!store) return;
  if (store->folder.empty()) {
    call.reply.reject(std::string(texts::kSaveFailed) + store->why_no_folder);
    return;
  }
  std::string text = store->entries.dump() + "\n";
  // The next start would set a larger file aside.
  if (text.size() > kMaxStoreBytes) {
    call.reply.reject(std::string(texts::kSaveFailed) +
                      texts::too_large_to_save(text.size(), kMaxStoreBytes));
    return;
  }
  auto saved = files::write_file_atomically(store->folder, store->name, text,
                                            files::Links::followed_when_owned);
  if (!saved) {
    call.reply.reject(std::string(texts::kSaveFailed) + saved.error());
    return;
  }
  call.reply.resolve(nullptr);
}

constexpr std::array<Operation<void (*)(State&, CommandCall&, App&)>, 14> kOperations{{
    {"load", &load},
    {"get_store", &get_store},
    {"get", &get},
    {"set", &set},
    {"has", &has},
    {"delete", &erase},
    {"clear", &clear},
    {"reset", &clear},
    {"keys", &keys},
    {"values", &values},
    {"entries", &entries},
    {"length", &length},
    {"reload", &reload},
    {"save", &save},
}};

}  // namespace

Result<void> check_store_path(std::string_view path) {
  bool plain = !path.empty() && path != "." && path != ".." &&
               path.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
  if (!plain) {
    return failure(std::string(texts::kPathRefusedPrefix) + std::string(path) +
                   std::string(texts::kPathRefusedReason));
  }
  if (path.ends_with(files::kSavingSuffix)) {
    return failure(std::string(texts::kPathRefusedPrefix) + std::string(path) +
                   std::string(texts::kPathReserved));
  }
  return {};
}

Store::Store() : state_(std::make_unique<State>()) {}
Store::~Store() = default;

std::string_view Store::name() const { return kStore; }

void Store::handle(std::string_view operation, CommandCall& call, App& app) {
  std::lock_guard hold(state_->lock);
  serve_operation(kOperations, operation, call, app, *state_);
}

}  // namespace vantori::framework::facilities
