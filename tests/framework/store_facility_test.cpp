/*
 * Runs the store facility end to end through call_facility, against real files under a temporary
 * data home that each test gets from the fixture. The tests check the operation contract and its
 * rejection texts, and the refusal of paths that leave the store folder. They check what happens
 * when something unusable sits at the store's file or folder name: it is renamed to a ".broken-"
 * name, a line goes to standard error, and the store opens empty. They also check the size and
 * nesting bounds, owner-only permissions, persistence across stores and processes, serialised
 * concurrent saves, and that a save cut short by SIGKILL still leaves a file that parses.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "facility_call.h"
#include "framework/facilities/store.h"
#include "manifest/app_context.h"
#include "support/fake_app.h"
#include "support/read_file.h"
#include "support/scoped_env.h"

namespace vantori {
namespace {

namespace fs = std::filesystem;
using framework::App;
using framework::Json;
using framework::facilities::Store;
using testing::call_facility;
using testing::read_file;

// Default store file name; the tests expect names derived from it, such as ".settings.dat.broken-"
// for set-aside files and ".settings.dat.saving" as the reserved temporary name.
constexpr const char* kSettings = ".settings.dat";

void write_file(const fs::path& path, std::string_view bytes) {
  // Binary mode keeps the bytes as given, and an existing file is truncated, so a case can
  // overwrite the previous one's content.
  std::ofstream file(path, std::ios::binary);
  file << bytes;
}

mode_t permissions_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  // Masks to the permission bits, setuid, setgid and sticky included, so results compare directly
  // with 0600 or 0700; a failed stat records a failure and yields 0 from the zeroed struct.
  return status.st_mode & 07777;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  // Bare file names of one folder, not recursive; a set makes comparisons independent of listing
  // order.
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Every test keeps its stores under a data folder of its own (XDG_DATA_HOME), and talks to the
// store through an app that carries the client's real context.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so pattern holds the created folder's path on success.
    char pattern[] = "/tmp/vantori-store-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    // data_home_ is not created here: some tests expect the store to make it, and others place a
    // file or link there first.
    data_home_ = root_ / "share";
    // Set before any Store is loaded, so every store a test opens resolves under this temporary
    // data home.
    data_home_variable_.emplace("XDG_DATA_HOME", data_home_.string());
    app_ = testing::fake_app({}, manifest::build_app_context());
  }

  void TearDown() override {
    // Restores the variable before the tree is removed, undoing SetUp in reverse order.
    data_home_variable_.reset();
    fs::remove_all(root_);
  }

  // The folder the store is expected to keep its files in, one level under the data home.
  fs::path folder() const { return data_home_ / "com.zq.vantor"; }

  testing::Answer call(Store& store, std::string_view operation, Json args = Json::object()) {
    return call_facility(store, *app_, operation, std::move(args));
  }

  // Opens the file and gives its rid.
  std::uint64_t load(Store& store, const std::string& path = kSettings) {
    auto answer = call(store, "load", {{"path", path}});
    EXPECT_TRUE(answer.resolved) << answer.text;
    // Gives 0 when load fails so the test can go on; later calls with that rid then fail with "no
    // store is open" texts.
    return answer.resolved ? answer.value().at("rid").get<std::uint64_t>() : 0;
  }

  Json get(Store& store, std::uint64_t rid, const std::string& key) {
    auto answer = call(store, "get", {{"rid", rid}, {"key", key}});
    EXPECT_TRUE(answer.resolved) << answer.text;
    return answer.value();
  }

  // The save runs only once the set resolved; a failed ASSERT ends this helper, and gtest marks
  // the test failed.
  void set_and_save(Store& store, std::uint64_t rid, const std::string& key, const Json& value) {
    auto set = call(store, "set", {{"rid", rid}, {"key", key}, {"value", value}});
    ASSERT_TRUE(set.resolved) << set.text;
    auto save = call(store, "save", {{"rid", rid}});
    ASSERT_TRUE(save.resolved) << save.text;
  }

  fs::path root_;
  fs::path data_home_;
  // Optional so TearDown can restore the environment variable at a chosen point, before root_ is
  // deleted.
  std::optional<testing::ScopedEnv> data_home_variable_;
  // Each test's app, built once in SetUp and used for every call.
  std::unique_ptr<framework::App> app_;
};

// One row of a table-driven check: the operation, its arguments and the exact value its answer
// must carry.
struct Step {
  const char* operation;
  Json args;  // the store's rid is added to every step but "load" and "get_store"
  Json result;
};

TEST_F(StoreTest, OperationsAnswerAsTheContractSays) {
  Store store;
  // Order matters: each step sees the state the steps before it left. Keys, values and entries
  // come back sorted by key. A key set to null still exists, and get tells it apart from an absent
  // key by "exists". get_store on "other.dat" answers null because no store with that path is open
  // yet.
  const std::vector<Step> steps = {
      {"length", {}, 0},
      {"set", {{"key", "local_prefs"}, {"value", "{\"cid\":\"7\"}"}}, nullptr},
      {"set", {{"key", "b"}, {"value", {{"x", {1, 2}}}}}, nullptr},
      {"set", {{"key", "nothing"}, {"value", nullptr}}, nullptr},
      {"get", {{"key", "local_prefs"}}, {{"exists", true}, {"value", "{\"cid\":\"7\"}"}}},
      {"get", {{"key", "b"}}, {{"exists", true}, {"value", {{"x", {1, 2}}}}}},
      {"get", {{"key", "nothing"}}, {{"exists", true}, {"value", nullptr}}},
      {"get", {{"key", "absent"}}, {{"exists", false}, {"value", nullptr}}},
      {"has", {{"key", "b"}}, true},
      {"has", {{"key", "absent"}}, false},
      {"length", {}, 3},
      {"keys", {}, {"b", "local_prefs", "nothing"}},
      {"values", {}, Json::array({{{"x", {1, 2}}}, "{\"cid\":\"7\"}", nullptr})},
      {"entries",
       {},
       Json::array(
           {{"b", {{"x", {1, 2}}}}, {"local_prefs", "{\"cid\":\"7\"}"}, {"nothing", nullptr}})},
      {"set", {{"key", "b"}, {"value", 5}}, nullptr},
      {"get", {{"key", "b"}}, {{"exists", true}, {"value", 5}}},
      {"delete", {{"key", "b"}}, true},
      {"delete", {{"key", "b"}}, false},
      {"length", {}, 2},
      {"clear", {}, nullptr},
      {"length", {}, 0},
      {"keys", {}, Json::array()},
      {"set", {{"key", "a"}, {"value", 1}}, nullptr},
      {"reset", {}, nullptr},
      {"entries", {}, Json::array()},
      {"save", {}, nullptr},
      {"get_store", {{"path", "other.dat"}}, nullptr},
  };
  std::uint64_t rid = load(store);
  for (const Step& step : steps) {
    // A step written with {} holds a null Json, so it is turned into an object before a rid can be
    // added to it.
    Json args = step.args.is_null() ? Json::object() : step.args;
    // Only load and get_store carry a path; every other operation is given the store's rid.
    if (!args.contains("path")) args["rid"] = rid;
    auto answer = call(store, step.operation, args);
    ASSERT_TRUE(answer.resolved) << step.operation << " " << args << ": " << answer.text;
    EXPECT_EQ(answer.value(), step.result) << step.operation << " " << args;
  }
  // The same path is the same store; get_store finds it without opening anything new.
  EXPECT_EQ(load(store), rid);
  // get_store answers with the same {"rid": ...} shape as load, for a path that is already open.
  EXPECT_EQ(call(store, "get_store", {{"path", kSettings}}).value(), Json({{"rid", rid}}));
  // Another file name gives a separate store with its own rid.
  EXPECT_NE(load(store, "other.dat"), rid);
}

TEST_F(StoreTest, BadCallsAreRejectedWithClearTexts) {
  Store store;
  std::uint64_t rid = load(store);
  struct Rejection {
    const char* operation;
    Json args;
    std::string text;
  };
  // Covers an unknown rid, missing rid, key and value, a key of the wrong type, load without a
  // path, and an unknown operation.
  const std::vector<Rejection> cases = {
      {"get", {{"rid", 99}, {"key", "a"}}, "no store is open with the id 99"},
      {"save", {{"rid", 99}}, "no store is open with the id 99"},
      {"get",
       {{"key", "a"}},
       "invalid argument `rid` for command `plugin:store|get`: the key is missing"},
      {"get",
       {{"rid", rid}},
       "invalid argument `key` for command `plugin:store|get`: the key is missing"},
      {"has",
       {{"rid", rid}, {"key", 3}},
       "invalid argument `key` for command `plugin:store|has`: expected a string, found the "
       "number 3"},
      {"set",
       {{"rid", rid}, {"key", "a"}},
       "invalid argument `value` for command `plugin:store|set`: the key is missing"},
      {"load", {}, "invalid argument `path` for command `plugin:store|load`: the key is missing"},
      {"compact", {{"rid", rid}}, "the facility store has no operation \"compact\""},
  };
  for (const auto& c : cases) {
    auto answer = call(store, c.operation, c.args);
    // answered but not resolved means the facility replied with an error text rather than leaving
    // the call unanswered.
    EXPECT_TRUE(answer.answered && !answer.resolved) << c.operation << " " << c.args;
    EXPECT_EQ(answer.text, c.text) << c.operation << " " << c.args;
  }
  // The one call here that could change data was a set without a value, and it was refused, so the
  // store is still empty.
  EXPECT_EQ(call(store, "length", {{"rid", rid}}).value(), 0) << "a rejection changes nothing";
}

TEST_F(StoreTest, PathsThatLeaveTheFolderAreRefused) {
  Store store;
  // This load creates the store folder, so the later check that it stays empty is meaningful.
  load(store);  // the folder exists, so anything made by a refused path would show
  // The embedded-NUL entry is built with an explicit length of 3, so it keeps the NUL that a plain
  // literal would end at. Backslash forms are refused like slashes.
  const std::vector<std::string> paths = {
      "",          ".",         "..",   "../escape.dat", "/tmp/escape.dat",
      "sub/x.dat", "..\\x.dat", "a\\b", "./x.dat",       std::string("x\0y", 3),
  };
  for (const std::string& path : paths) {
    // The refused path appears verbatim in the text, so the empty path gives two adjacent quote
    // marks.
    std::string expected = "the store path \"" + path +
                           "\" is refused: a store is a file name directly inside the store "
                           "folder, without \"..\", path separators or an absolute path";
    // load and get_store apply the same check and give the same text.
    for (const char* operation : {"load", "get_store"}) {
      auto answer = call(store, operation, {{"path", path}});
      EXPECT_FALSE(answer.resolved) << operation << " " << Json(path);
      EXPECT_EQ(answer.text, expected) << operation << " " << Json(path);
    }
  }
  // A save's temporary file is no store of its own.
  auto reserved = call(store, "load", {{"path", ".settings.dat.saving"}});
  EXPECT_EQ(reserved.text,
            "the store path \".settings.dat.saving\" is refused: names ending in "
            "\".saving\" are kept for the store's temporary files");
  // No refused call made anything, and no save ever ran, so the folder holds no file at all.
  EXPECT_EQ(names_in(folder()), std::set<std::string>{}) << "nothing was made in the folder";
  EXPECT_EQ(names_in(data_home_), std::set<std::string>{"com.zq.vantor"}) << "nor beside it";
  // The absolute path in the list would land here if it had been followed.
  EXPECT_FALSE(fs::exists("/tmp/escape.dat"));
}

// As dotfile managers keep it: the store file is a link to the user's own file elsewhere.
TEST_F(StoreTest, AStoreKeptAsALinkIsReadAndSavedThroughTheLink) {
  fs::create_directories(folder());
  fs::create_directories(root_ / "dotfiles");
  write_file(root_ / "dotfiles" / "settings.dat", R"({"local_prefs": "kept"})");
  // Relative link text resolved from the link's own folder: two levels up from root_/share/<store
  // folder> is root_.
  const fs::path link_text = "../../dotfiles/settings.dat";
  fs::create_symlink(link_text, folder() / kSettings);
  Store store;
  std::uint64_t rid = load(store);
  EXPECT_EQ(get(store, rid, "local_prefs"), Json({{"exists", true}, {"value", "kept"}}));
  // The save must go through the link, so the new key lands in the dotfiles target next to the old
  // one.
  set_and_save(store, rid, "a", 1);
  ASSERT_TRUE(fs::is_symlink(folder() / kSettings)) << "the link stays a link";
  // The link text is unchanged, so the save did not put a regular file in the link's place.
  EXPECT_EQ(fs::read_symlink(folder() / kSettings), link_text);
  EXPECT_EQ(Json::parse(read_file(root_ / "dotfiles" / "settings.dat")),
            Json({{"local_prefs", "kept"}, {"a", 1}}));
  EXPECT_EQ(names_in(root_ / "dotfiles"), std::set<std::string>{"settings.dat"})
      << "no temporary file is left beside the target";
  EXPECT_EQ(names_in(folder()), std::set<std::string>{kSettings});
}

// Leaves a Unix socket at `path`, as a program that listened there does.
void make_socket(const fs::path& path) {
  // Binding creates the socket's file-system entry; closing the descriptor leaves that entry
  // behind.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than sun_path holds, and the zeroed struct supplies the
  // terminating NUL.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  ::close(fd);
}

// An object whose text takes exactly `bytes` bytes.
std::string object_of_size(std::size_t bytes) {
  // The frame {"a":""} is 8 bytes, so bytes must be at least 8; for bytes = 10 the result is
  // {"a":"xx"}.
  const std::string frame = R"({"a":""})";
  return R"({"a":")" + std::string(bytes - frame.size(), 'x') + R"("})";
}

// What is at the store's name and cannot be used as it stands is set aside (the link itself,
// never what it leads to), the reason goes to standard error, and the store opens empty. A
// pipe must not hold the client up.
TEST_F(StoreTest, WhatCannotBeUsedAsItStandsIsSetAsideAndTheStoreOpensEmpty) {
  const fs::path settings = folder() / kSettings;
  const fs::path elsewhere = root_ / "elsewhere";
  // Changing a file's owner needs root, so the two cases marked only_as_root are skipped
  // otherwise.
  const bool root = ::geteuid() == 0;
  const std::string leads_to_no_own_file =
      " is a symbolic link to " + elsewhere.string() + ", which is no regular file of this user's";
  struct Case {
    const char* what;
    std::function<void()> make;
    // The size in the expected text is what kMaxStoreBytes must equal for this case to pass.
    std::string reason;  // what the line on standard error says after the file's path
    // Cases marked true are skipped unless the test runs as root.
    bool only_as_root = false;
  };
  const std::vector<Case> cases = {
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0); }, " is not a regular file"},
      {"a socket", [&] { make_socket(settings); }, " is not a regular file"},
      {"a file larger than the bound",
       [&] { write_file(settings, object_of_size(framework::facilities::kMaxStoreBytes + 1)); },
       " is larger than 1048576 bytes"},
      {"a link that leads nowhere", [&] { fs::create_symlink(elsewhere, settings); },
       " is a symbolic link that leads to no file"},
      {"a link to a pipe",
       [&] {
         ASSERT_EQ(::mkfifo(elsewhere.c_str(), 0600), 0);
         fs::create_symlink(elsewhere, settings);
       },
       leads_to_no_own_file},
      {"a link to a folder",
       [&] {
         fs::create_directory(elsewhere);
         fs::create_symlink(elsewhere, settings);
       },
       leads_to_no_own_file},
      {"a link to another user's file",
       [&] {
         write_file(elsewhere, "{}");
         // Gives the target an owner and group other than the test's own root identity, while the
         // link itself stays root's.
         ASSERT_EQ(::chown(elsewhere.c_str(), 65534, 65534), 0);
         fs::create_symlink(elsewhere, settings);
       },
       leads_to_no_own_file, true},
      {"another user's link",
       [&] {
         write_file(elsewhere, "{}");
         fs::create_symlink(elsewhere, settings);
         // lchown changes the owner of the link itself, not of the file it points at.
         ASSERT_EQ(::lchown(settings.c_str(), 65534, 65534), 0);
       },
       " is a symbolic link of another user's, which is not followed", true},
  };
  for (const auto& c : cases) {
    if (c.only_as_root && !root) continue;
    // Each case starts from an empty store folder and nothing at elsewhere.
    fs::remove_all(folder());
    fs::remove_all(elsewhere);
    fs::create_directories(folder());
    c.make();
    // symlink_status does not follow links, so these record what was made at each name. They are
    // used later to check that the set-aside entry is the same thing and that a link's target was
    // left as it was.
    fs::file_type made = fs::symlink_status(settings).type();
    fs::file_type led_to = fs::symlink_status(elsewhere).type();
    ::testing::internal::CaptureStderr();
    // A new Store for each case, so nothing loaded in an earlier case carries over.
    Store store;
    std::uint64_t rid = load(store);
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(call(store, "length", {{"rid", rid}}).value(), 0) << c.what;
    std::set<std::string> names = names_in(folder());
    // Only the set-aside entry is in the folder: nothing is written at the store's name until a
    // save.
    ASSERT_EQ(names.size(), 1u) << c.what;
    const std::string& aside = *names.begin();
    EXPECT_TRUE(aside.starts_with(".settings.dat.broken-")) << c.what << ": " << aside;
    // The entry's type is kept, a pipe stays a pipe and a link stays a link, which shows it was
    // renamed and not copied or followed.
    EXPECT_EQ(fs::symlink_status(folder() / aside).type(), made) << c.what << " is kept as it was";
    EXPECT_EQ(said, "store: " + settings.string() + c.reason + "; it is kept as " + aside +
                        " and the store opens empty\n")
        << c.what;
    // The first save after opening empty puts a regular file at the store's name.
    set_and_save(store, rid, "a", 1);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(settings))) << c.what;
    // For example, in the "link that leads nowhere" case elsewhere must still not exist after the
    // save.
    EXPECT_EQ(fs::symlink_status(elsewhere).type(), led_to)
        << c.what << ": what a link leads to stays";
  }
}

// Something at the data folder's name that no store can be kept in is set aside beside it, as an
// unusable store file is, and the store opens empty in a folder made anew.
TEST_F(StoreTest, ADataFolderThatIsNoFolderIsSetAsideAndTheStoreOpensEmpty) {
  const fs::path elsewhere = root_ / "elsewhere";
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const std::vector<Case> cases = {
      {"a regular file", [&] { write_file(folder(), "{\"kept\": 1}"); }},
      {"a link to a file",
       [&] {
         write_file(elsewhere, "{}");
         fs::create_symlink(elsewhere, folder());
       }},
      {"a link that leads nowhere", [&] { fs::create_symlink(elsewhere, folder()); }},
  };
  for (const auto& c : cases) {
    // Clears the data home itself, since each case puts something at the store folder's own name.
    fs::remove_all(data_home_);
    fs::remove_all(elsewhere);
    fs::create_directories(data_home_);
    c.make();
    fs::file_type made = fs::symlink_status(folder()).type();
    ::testing::internal::CaptureStderr();
    Store store;
    std::uint64_t rid = load(store);
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(call(store, "length", {{"rid", rid}}).value(), 0) << c.what;
    std::set<std::string> names = names_in(data_home_);
    // Two names are expected: the store folder made anew, and the entry that was set aside.
    ASSERT_EQ(names.size(), 2u) << c.what;
    // Removing the new folder's name leaves only the set-aside entry.
    names.erase("com.zq.vantor");
    const std::string& aside = *names.begin();
    EXPECT_TRUE(aside.starts_with("com.zq.vantor.broken-")) << c.what << ": " << aside;
    EXPECT_EQ(fs::symlink_status(data_home_ / aside).type(), made)
        << c.what << " is kept as it was";
    EXPECT_EQ(said, "store: " + folder().string() + " is not a folder; it is kept as " + aside +
                        " and the store opens empty\n")
        << c.what;
    set_and_save(store, rid, "a", 1);
    // The save lands in the folder made anew, not in whatever was set aside.
    EXPECT_EQ(Json::parse(read_file(folder() / kSettings)), Json({{"a", 1}})) << c.what;
  }
}

// A data folder that cannot be made at all (here its parent is a file) costs the page only what
// it saves: the store opens empty and works in memory, and every save says why it fails.
TEST_F(StoreTest, ADataFolderThatCannotBeMadeLeavesAStoreThatSaysWhyItCannotSave) {
  // With the data home a regular file, the store folder under it cannot be created, and the
  // store's text is expected to end in the system's "Not a directory" message.
  write_file(data_home_, "the parent of the data folder");
  ::testing::internal::CaptureStderr();
  Store store;
  std::uint64_t rid = load(store);
  std::string said = ::testing::internal::GetCapturedStderr();
  const std::string why =
      "the store folder could not be opened: " + folder().string() + ": Not a directory";
  EXPECT_EQ(said, "store: " + why + "; the store opens empty and cannot be saved\n");
  // Without a folder the store still holds values in memory, so set and get work.
  ASSERT_TRUE(call(store, "set", {{"rid", rid}, {"key", "a"}, {"value", 1}}).resolved);
  EXPECT_EQ(get(store, rid, "a"), Json({{"exists", true}, {"value", 1}}));
  auto saved = call(store, "save", {{"rid", rid}});
  // save and reload fail with texts that repeat the reason from load.
  EXPECT_TRUE(saved.answered && !saved.resolved);
  EXPECT_EQ(saved.text, "the store file could not be saved: " + why);
  auto reloaded = call(store, "reload", {{"rid", rid}});
  EXPECT_TRUE(reloaded.answered && !reloaded.resolved);
  EXPECT_EQ(reloaded.text, "the store file could not be read: " + why);
  // The store made no attempt to move or replace the file that blocks its folder.
  EXPECT_EQ(read_file(data_home_), "the parent of the data folder") << "the parent is left alone";
}

TEST_F(StoreTest, AFileAsLargeAsTheBoundIsRead) {
  fs::create_directories(folder());
  // Exactly kMaxStoreBytes bytes, one key "a", so the bound is inclusive.
  write_file(folder() / kSettings, object_of_size(framework::facilities::kMaxStoreBytes));
  Store store;
  EXPECT_EQ(call(store, "length", {{"rid", load(store)}}).value(), 1);
  // Read as it is, with nothing set aside.
  EXPECT_EQ(names_in(folder()), std::set<std::string>{kSettings});
}

// The client never writes what its next start would set aside.
TEST_F(StoreTest, ASaveLargerThanTheBoundIsRefusedAndTheFileStays) {
  Store store;
  std::uint64_t rid = load(store);
  set_and_save(store, rid, "a", 1);
  // This value alone is kMaxStoreBytes bytes, so the whole text with its quotes and keys goes over
  // the bound.
  std::string value(framework::facilities::kMaxStoreBytes, 'x');
  ASSERT_TRUE(call(store, "set", {{"rid", rid}, {"key", "b"}, {"value", value}}).resolved);
  auto saved = call(store, "save", {{"rid", rid}});
  EXPECT_FALSE(saved.resolved);
  // The expected size is the compact dump plus one byte, the exact length the store's message is
  // checked against.
  std::size_t text_size = Json({{"a", 1}, {"b", value}}).dump().size() + 1;
  EXPECT_EQ(saved.text, "the store file could not be saved: its text would take " +
                            std::to_string(text_size) +
                            " bytes, more than the 1048576 that a store file may hold");
  // The refused save leaves the file of the earlier save untouched.
  EXPECT_EQ(Json::parse(read_file(folder() / kSettings)), Json({{"a", 1}}));
}

TEST_F(StoreTest, SavedValuesSurviveANewStoreOnTheSameFileAndUnsavedOnesDoNot) {
  {
    Store first;
    std::uint64_t rid = load(first);
    set_and_save(first, rid, "local_prefs", "{\"cid\":\"42\"}");
    ASSERT_TRUE(call(first, "set", {{"rid", rid}, {"key", "unsaved"}, {"value", 1}}).resolved);
    // reload drops what was not saved
    ASSERT_TRUE(call(first, "reload", {{"rid", rid}}).resolved);
    EXPECT_EQ(get(first, rid, "unsaved"), Json({{"exists", false}, {"value", nullptr}}));
    // Set after the reload and never saved, so the second store must not see it.
    ASSERT_TRUE(call(first, "set", {{"rid", rid}, {"key", "unsaved"}, {"value", 2}}).resolved);
  }
  Store second;
  std::uint64_t rid = load(second);
  EXPECT_EQ(get(second, rid, "local_prefs"),
            Json({{"exists", true}, {"value", "{\"cid\":\"42\"}"}}));
  EXPECT_EQ(call(second, "keys", {{"rid", rid}}).value(), Json({"local_prefs"}));
  EXPECT_EQ(Json::parse(read_file(folder() / kSettings)),
            Json({{"local_prefs", "{\"cid\":\"42\"}"}}));
}

TEST_F(StoreTest, ValuesSurviveARestartOfTheProcess) {
  // The child runs its own app and store, saves, and ends, so the parent sees only what reached
  // the disk.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A run of its own that saves and ends.
    auto app = testing::fake_app({}, manifest::build_app_context());
    Store store;
    auto loaded = call_facility(store, *app, "load", {{"path", kSettings}});
    Json rid = loaded.value().at("rid");
    bool ok = call_facility(store, *app, "set",
                            {{"rid", rid}, {"key", "dev_prefs"}, {"value", "{\"sysver\":\"12\"}"}})
                  .resolved &&
              call_facility(store, *app, "save", {{"rid", rid}}).resolved;
    // _Exit ends the child without running exit handlers or static destructors, so only the exit
    // status reports back to the parent.
    std::_Exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child that failed to set or save exits with 1, and the read below would then mean nothing.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  Store store;
  EXPECT_EQ(get(store, load(store), "dev_prefs"),
            Json({{"exists", true}, {"value", "{\"sysver\":\"12\"}"}}));
}

TEST_F(StoreTest, AFolderMadeOpenByAnotherPartOfTheAppBecomesOwnerOnly) {
  fs::create_directories(folder());
  // Opens the existing folder up to group and others before the store first loads it.
  fs::permissions(folder(), fs::perms(0755));
  Store store;
  load(store);
  // The load narrows the folder's mode to owner-only.
  EXPECT_EQ(permissions_of(folder()), 0700);
}

TEST_F(StoreTest, FileAndFolderAreOwnerOnlyWhateverTheUmask) {
  // With umask 0, any file or folder the store made with a default mode would be open to everyone,
  // so the checks below depend on the store setting modes itself.
  mode_t previous = ::umask(0);
  Store store;
  std::uint64_t rid = load(store);
  set_and_save(store, rid, "a", 1);
  ::umask(previous);
  EXPECT_EQ(permissions_of(folder() / kSettings), 0600);
  EXPECT_EQ(permissions_of(folder()), 0700);
  // The data home did not exist before this test's load, so the store made it, and made it
  // owner-only.
  EXPECT_EQ(permissions_of(data_home_), 0700) << "a data folder made for the store";
  EXPECT_EQ(names_in(folder()), std::set<std::string>{kSettings}) << "no temporary file is left";
}

// A file nested deeper than any reader's stack allows, as a damaged disk or a hostile
// program could leave it.
std::string deeply_nested(std::size_t levels) {
  // Levels of array brackets inside one object, so levels = 2 gives {"x":[[]]}.
  return "{\"x\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

TEST_F(StoreTest, AFileThatIsNoObjectIsKeptAsideAndNeverOverwritten) {
  // A string cut off inside its text, an array where an object is required, an empty file, and a
  // nesting far deeper than a reader can follow.
  const std::vector<std::string> broken = {"{\"local_prefs\": \"{\\\"cid\\\"", "[1, 2]", "",
                                           deeply_nested(100'000)};
  for (const std::string& content : broken) {
    fs::remove_all(folder());
    fs::create_directories(folder());
    write_file(folder() / kSettings, content);
    Store store;
    std::uint64_t rid = load(store);
    // Only the first 40 characters go into messages, so the 100,000-level case does not flood the
    // output.
    EXPECT_EQ(call(store, "length", {{"rid", rid}}).value(), 0) << content.substr(0, 40);
    set_and_save(store, rid, "a", 1);
    std::set<std::string> names = names_in(folder());
    // After the save there are two names: the new store file and the set-aside original.
    ASSERT_EQ(names.size(), 2u) << content.substr(0, 40);
    names.erase(kSettings);
    const std::string& aside = *names.begin();
    EXPECT_TRUE(aside.starts_with(".settings.dat.broken-")) << aside;
    // EXPECT_TRUE of == rather than EXPECT_EQ, so a mismatch does not print the whole content.
    EXPECT_TRUE(read_file(folder() / aside) == content) << "the unreadable content is kept whole";
    EXPECT_EQ(Json::parse(read_file(folder() / kSettings)), Json({{"a", 1}}));
  }
}

TEST_F(StoreTest, AFileNestedAsDeepAsACallMayBeIsKept) {
  // 499 levels are within what the store accepts, unlike the 100,000 above.
  std::string content = deeply_nested(499);
  fs::create_directories(folder());
  write_file(folder() / kSettings, content);
  Store store;
  std::uint64_t rid = load(store);
  EXPECT_EQ(call(store, "length", {{"rid", rid}}).value(), 1);
  set_and_save(store, rid, "a", 1);
  // Kept and saved over in place, with nothing set aside.
  EXPECT_EQ(names_in(folder()), std::set<std::string>{kSettings});
}

TEST_F(StoreTest, ConcurrentWritesAreSerialised) {
  Store store;
  std::uint64_t rid = load(store);
  constexpr int kThreads = 4;
  constexpr int kWrites = 40;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // Keys are unique per thread and write, so the final file must hold all 4 × 40 = 160 of them.
    writers.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        std::string key = std::to_string(t) + "-" + std::to_string(i);
        // Answers are not checked here; the final file's content is the test.
        call_facility(store, *app_, "set", {{"rid", rid}, {"key", key}, {"value", i}});
        call_facility(store, *app_, "save", {{"rid", rid}});
      }
    });
  }
  for (auto& writer : writers) writer.join();
  // If saves run one at a time, the last save to run follows every thread's last set, so it writes
  // all 160 keys.
  Json saved = Json::parse(read_file(folder() / kSettings));
  EXPECT_EQ(saved.size(), static_cast<std::size_t>(kThreads * kWrites));
  EXPECT_EQ(saved.at("3-39"), 39);
}

TEST_F(StoreTest, AProcessKilledInTheMiddleOfAThousandSavesLeavesAFileThatParses) {
  // Large values, so that a save spends long enough writing for kills to land inside it, and
  // a torn file could not pass for a whole one.
  auto payload = [](int counter) {
    // 256 KiB of one letter chosen by counter, so counter 27 gives 'b' repeated; the payload shows
    // which save the file came from.
    return std::string(256 * 1024, static_cast<char>('a' + counter % 26));
  };
  // The child writes 's' to the pipe before each save and 'd' after it finishes.
  constexpr char kSaving = 's';
  constexpr char kSaved = 'd';
  // The seed only fixes the sleep lengths drawn below.
  std::mt19937 random(1542);  // fixed, so a failure can be repeated
  // Round r kills the child during save number r + 1, so the 20 rounds cover the first 20 saves.
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      // The forked child uses its own copy of the fixture's app.
      App& app = *app_;
      Store store;
      Json rid = call_facility(store, app, "load", {{"path", kSettings}}).value().at("rid");
      auto tell = [&](char what) {
        // If the parent's end of the pipe is gone, the child ends at once.
        if (::write(pipe_fds[1], &what, 1) != 1) std::_Exit(1);
      };
      for (int i = 0; i < 1000; ++i) {
        call_facility(store, app, "set", {{"rid", rid}, {"key", "counter"}, {"value", i}});
        call_facility(store, app, "set", {{"rid", rid}, {"key", "payload"}, {"value", payload(i)}});
        tell(kSaving);
        // A failed save ends the child with status 1, which the parent would see as no SIGKILL and
        // fail on.
        if (!call_facility(store, app, "save", {{"rid", rid}}).resolved) std::_Exit(1);
        tell(kSaved);
      }
      std::_Exit(0);
    }
    ::close(pipe_fds[1]);
    // Kill during a save: some microseconds after the child starts save number `target`.
    int target = 1 + round;
    int started = 0;
    int saved_count = 0;
    char byte;
    // Reads until the target's 's' arrives, counting any 'd' seen along the way.
    while (started < target && ::read(pipe_fds[0], &byte, 1) == 1) {
      started += byte == kSaving;
      saved_count += byte == kSaved;
    }
    ASSERT_EQ(started, target);
    // Sleeps 0 to 2999 microseconds, so the kill lands at varying points in a save or just after
    // it.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must still be running when killed, so all 1000 saves must not have finished.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "killed mid-run";
    while (::read(pipe_fds[0], &byte, 1) == 1) saved_count += byte == kSaved;
    ::close(pipe_fds[0]);

    // The file is missing only if no save ever completed.
    if (!fs::exists(folder() / kSettings)) {
      EXPECT_EQ(saved_count, 0) << "only a first save cut short leaves no file";
      continue;
    }
    // Parsing with exceptions off gives a discarded value instead of throwing, which is_object
    // rejects.
    Json saved = Json::parse(read_file(folder() / kSettings), nullptr, false);
    ASSERT_TRUE(saved.is_object()) << "the file parses after the kill in round " << round;
    int counter = saved.at("counter").get<int>();
    // Save i writes counter i, so with saved_count finished saves the newest finished one is
    // saved_count - 1. The save that was cut short, if it landed, is saved_count. For example,
    // with 2 'd' bytes read, the counter must be 1 or 2.
    EXPECT_GE(counter, saved_count - 1) << "no finished save is lost";
    EXPECT_LE(counter, saved_count) << "the save that was cut short, if anything, is the newest";
    // The payload must match the counter, which shows the file is one save's whole content and not
    // a mix of two.
    EXPECT_EQ(saved.at("payload"), payload(counter)) << "the content is one save's, whole";
    EXPECT_EQ(permissions_of(folder() / kSettings), 0600);

    // A later run opens it and saves over whatever the killed one left behind.
    Store store;
    // A fresh store in this process reads whatever the killed child left.
    std::uint64_t rid = load(store);
    EXPECT_EQ(get(store, rid, "counter").at("value"), counter);
    set_and_save(store, rid, "after", true);
    // After this save the folder holds only the store file, so no temporary file from the killed
    // save is left behind.
    EXPECT_EQ(names_in(folder()), std::set<std::string>{kSettings});
  }
}

}  // namespace
}  // namespace vantori
