#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "framework/bridge.h"
#include "shell_support.h"
#include "support/read_file.h"
#include "support/scoped_env.h"

namespace vantori {
namespace {

using framework::Json;
using framework::facilities::LeftBehind;
using framework::facilities::may_open;
using framework::facilities::ProcessRunner;
using framework::facilities::Shell;
using testing::Answer;
using testing::page_call;
using testing::process_state;
using testing::read_file;
using testing::ScopedEnv;
using testing::ScratchDirectory;
using testing::start_sleeper;
using testing::start_time_of;
using testing::StateHome;
using testing::take_over_children;

// Prints each argument in brackets on a line of its own, so blanks, quotes and empty
// arguments show exactly as the program got them.
constexpr const char* kPrintArguments = "printf '[%s]\\n' \"$@\"";

// Members are constructed before SetUp, so every test gets fresh bin and work directories and a
// new app whose Shell looks for programs in bin.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The runner is kept beside the app so tests can call take_over_children and
    // kill_running_programs on the very runner the Shell uses.
    auto made = testing::shell_app_sharing_runner(bin.path());
    runner = made.runner;
    app = std::move(made.app);
  }

  // A stand-in program in the client's directory that notes that it ran, then runs `body`.
  void program(const std::string& name, const std::string& body) {
    bin.script(name, "echo \"$0\" >> '" + bin.file("ran") + "'\n" + body);
  }
  bool anything_ran() const { return std::filesystem::exists(bin.file("ran")); }

  Answer call(const std::string& operation, Json args,
              const framework::CallSource& source = testing::kOwnPage) {
    // Prefixes the operation with "plugin:shell|" and waits for the answer; the default source is
    // the app's own page.
    return page_call(*app, "plugin:shell|" + operation, std::move(args), source);
  }

  // Runs an entry as the page's runner does: by name, output decoded as GBK.
  Json execute_entry(const std::string& name, Json args = Json::array()) {
    // Sends sidecar false and encoding gbk, which is how the page runs its entries.
    auto answer = call("execute", {{"program", name},
                                   {"args", std::move(args)},
                                   {"options", {{"sidecar", false}, {"encoding", "gbk"}}}});
    // On a refusal the answer text is no JSON result, so a null Json is returned instead of
    // parsing it; the caller's comparison then fails plainly.
    EXPECT_TRUE(answer.resolved) << answer.text;
    return answer.resolved ? Json::parse(answer.text) : Json();
  }

  ScratchDirectory bin;   // stands for the directory of the client's executable
  ScratchDirectory work;  // a working directory
  std::shared_ptr<ProcessRunner> runner;
  std::unique_ptr<framework::App> app;
};

// The result an execute resolves with when the program exits normally; for example ran("x\n") is
// {"code":0,"signal":null,"stdout":"x\n","stderr":""}.
Json ran(const std::string& out, const std::string& err = "", int code = 0) {
  return {{"code", code}, {"signal", nullptr}, {"stdout", out}, {"stderr", err}};
}

TEST_F(ShellTest, AdmittedCallsRunTheirEntry) {
  for (const char* name : {"tasklist", "netsh", "taskkill"}) program(name, kPrintArguments);
  // sysproxy prints its physical working directory first, so the expected output also checks that
  // the cwd option was applied.
  program("sysproxy", "pwd -P\n" + std::string(kPrintArguments));
  // Canonical because pwd -P resolves any symbolic link on the way to the temporary directory.
  const std::string cwd = std::filesystem::canonical(work.path());
  struct Case {
    const char* what;
    Json args;
    Json result;
  };
  // The sysproxy case sends quotes, an empty text, a semicolon with spaces and a $(...) form; each
  // comes back unchanged on a bracketed line of its own, so every one reached the program as one
  // argument that no shell interpreted.
  const std::vector<Case> cases = {
      {"find-radazaz, whatever the request carries",
       {{"program", "find-radazaz"},
        {"args", {"/FI", "ImageName eq sshd.exe"}},
        {"options", {{"encoding", "gbk"}}}},
       ran("[/FO]\n[LIST]\n[/FI]\n[ImageName eq radazaz.exe]\n")},
      {"find-radazaz without arguments or options",
       {{"program", "find-radazaz"}},
       ran("[/FO]\n[LIST]\n[/FI]\n[ImageName eq radazaz.exe]\n")},
      {"excludedportrange",
       {{"program", "excludedportrange"},
        {"args", Json::array()},
        {"options", {{"sidecar", false}, {"encoding", "gbk"}}}},
       ran("[interface]\n[ipv4]\n[show]\n[excludedportrange]\n[protocol=tcp]\n")},
      {"kill-radazaz, whatever the request carries",
       {{"program", "kill-radazaz"}, {"args", {"/pid", "1"}}, {"options", nullptr}},
       ran("[/f]\n[/im]\n[radazaz.exe]\n")},
      {"sysproxy as a companion, its arguments exactly as given, in the working directory",
       {{"program", "sysproxy"},
        {"args",
         {"set", "2", "127.0.0.1:1082", "\"localhost,127.*\"", "", "a b; rm -rf ~", "$(id)"}},
        {"options", {{"sidecar", true}, {"cwd", cwd}}}},
       ran(cwd + "\n[set]\n[2]\n[127.0.0.1:1082]\n[\"localhost,127.*\"]\n[]\n[a b; rm -rf ~]\n"
                 "[$(id)]\n")},
      {"sysproxy to clear",
       {{"program", "sysproxy"},
        {"args", {"set", "1", "", ""}},
        {"options", {{"sidecar", true}, {"cwd", cwd}, {"encoding", nullptr}}}},
       ran(cwd + "\n[set]\n[1]\n[]\n[]\n")},
  };
  // ASSERT rather than EXPECT, so that a refusal stops the test before its text is parsed as a
  // result.
  for (const auto& c : cases) {
    auto answer = call("execute", c.args);
    ASSERT_TRUE(answer.resolved) << c.what << ": " << answer.text;
    EXPECT_EQ(Json::parse(answer.text), c.result) << c.what;
  }
}

TEST_F(ShellTest, RefusalsRunNothing) {
  // The programs exist, so a refusal cannot be explained by a missing file; anything_ran then
  // shows that none of them started.
  for (const char* name : {"tasklist", "netsh", "taskkill", "sysproxy", "radazaz", "rm"}) {
    program(name, "exit 0");
  }
  // One source is another window on the app's own origin, the other is the main window on a
  // foreign origin; both get the general refused-call text rather than a scope message.
  const framework::CallSource other_window{"other", "vantori://localhost/index.html"};
  const framework::CallSource other_origin{"main", "http://127.0.0.1:8000/index.html"};
  const std::string refused_call(framework::kRefusedCallText);
  struct Case {
    const char* what;
    std::string cmd;
    Json args;
    std::string text;
    framework::CallSource source = testing::kOwnPage;
  };
  // The scope messages show that the execute and spawn scopes are separate and that the companion
  // flag is part of each entry: sysproxy is admitted only as an executed companion, radazaz only
  // as a spawned one, and entries only through execute without the flag; operations never granted
  // are refused by name and window, and malformed arguments by argument name.
  const std::vector<Case> cases = {
      {"an unknown entry name",
       "plugin:shell|execute",
       {{"program", "rm"}, {"args", {"-rf", "/"}}},
       "the page may not execute \"rm\" without the companion flag: the execute scope holds no "
       "such entry"},
      {"sysproxy executed without the companion flag",
       "plugin:shell|execute",
       {{"program", "sysproxy"}, {"args", {"set", "1", "", ""}}},
       "the page may not execute \"sysproxy\" without the companion flag: the execute scope "
       "holds no such entry"},
      {"sysproxy spawned",
       "plugin:shell|spawn",
       {{"program", "sysproxy"}, {"args", {"set", "1", "", ""}}, {"options", {{"sidecar", true}}}},
       "the page may not spawn \"sysproxy\" with the companion flag: the spawn scope holds no "
       "such entry"},
      {"radazaz executed",
       "plugin:shell|execute",
       {{"program", "radazaz"}, {"options", {{"sidecar", true}}}},
       "the page may not execute \"radazaz\" with the companion flag: the execute scope holds "
       "no such entry"},
      {"radazaz spawned without the companion flag",
       "plugin:shell|spawn",
       {{"program", "radazaz"}},
       "the page may not spawn \"radazaz\" without the companion flag: the spawn scope holds no "
       "such entry"},
      {"a scope entry spawned",
       "plugin:shell|spawn",
       {{"program", "find-radazaz"}},
       "the page may not spawn \"find-radazaz\" without the companion flag: the spawn scope "
       "holds no such entry"},
      {"a window-changing operation", "plugin:window|hide", Json::object(),
       "the page may not use window.hide in the window \"main\""},
      {"resizing the window",
       "plugin:window|set_size",
       {{"width", 1}, {"height", 1}},
       "the page may not use window.set_size in the window \"main\""},
      {"writing to a child",
       "plugin:shell|stdin_write",
       {{"pid", 1}, {"buffer", "x"}},
       "the page may not use shell.stdin_write in the window \"main\""},
      {"execute from another window",
       "plugin:shell|execute",
       {{"program", "find-radazaz"}},
       refused_call,
       other_window},
      {"spawn from another window",
       "plugin:shell|spawn",
       {{"program", "radazaz"}, {"options", {{"sidecar", true}}}},
       refused_call,
       other_window},
      {"open from another origin",
       "plugin:shell|open",
       {{"path", "https://example.com"}},
       refused_call,
       other_origin},
      {"execute from another origin",
       "plugin:shell|execute",
       {{"program", "find-radazaz"}},
       refused_call,
       other_origin},
      {"no program", "plugin:shell|execute", Json::object(),
       "invalid argument `program` for command `plugin:shell|execute`: the key is missing"},
      {"arguments that are not texts",
       "plugin:shell|execute",
       {{"program", "sysproxy"}, {"args", {"set", 1}}, {"options", {{"sidecar", true}}}},
       "invalid argument `args` for command `plugin:shell|execute`: expected a list of texts"},
      {"an argument with a NUL",
       "plugin:shell|execute",
       {{"program", "sysproxy"},
        {"args", {std::string("a\0b", 3)}},
        {"options", {{"sidecar", true}}}},
       "invalid argument `args` for command `plugin:shell|execute`: a text holds a NUL "
       "character, which no program can be given"},
      {"a companion flag that is no boolean",
       "plugin:shell|execute",
       {{"program", "sysproxy"}, {"options", {{"sidecar", "yes"}}}},
       "invalid argument `options` for command `plugin:shell|execute`: `sidecar`: expected a "
       "boolean, found a string"},
      {"options that are no object",
       "plugin:shell|spawn",
       {{"program", "radazaz"}, {"options", "sidecar"}},
       "invalid argument `options` for command `plugin:shell|spawn`: expected an object"},
  };
  // page_call rather than call, since some commands belong to other plugins and the source changes
  // from case to case.
  for (const auto& c : cases) {
    auto answer = page_call(*app, c.cmd, c.args, c.source);
    // wait_for's give-up answer also has answered set and resolved clear, so it is the text
    // comparison that tells a hang from a refusal.
    EXPECT_TRUE(answer.answered && !answer.resolved) << c.what;
    EXPECT_EQ(answer.text, c.text) << c.what;
  }
  EXPECT_FALSE(anything_ran());
}

// None of these ids is a child the page spawned: the test process, its parent, process 1, 0 and -1
// (which kill(2) takes as the caller's group and every process it may signal), and values beyond
// any real id, the last larger than any 32-bit signed number.
TEST_F(ShellTest, KillsOnlyChildrenThatThePageSpawned) {
  const std::vector<Json> pids = {getpid(), getppid(), 1, 0, -1, 4194304, 2147483648LL};
  for (const auto& pid : pids) {
    auto answer = call("kill", {{"pid", pid}});
    // pid.dump() puts the number into the expected text exactly as the JSON carried it.
    EXPECT_EQ(answer.text, "the page may not kill the process " + pid.dump() +
                               ": it is no running child that the page spawned");
  }
  // A text, a fraction and null are no process id, so they fail argument parsing before any lookup
  // of children.
  for (const Json& bad : {Json("1"), Json(1.5), Json(nullptr)}) {
    EXPECT_EQ(call("kill", {{"pid", bad}}).text,
              "invalid argument `pid` for command `plugin:shell|kill`: expected a process id");
  }
}

// A spawned companion answers with {"pid":...}, runs in the requested directory, and can be killed
// through the page.
TEST_F(ShellTest, SpawnsACompanionAndKillsIt) {
  // exec makes the sleep replace the shell, so the reported pid is the sleeping process itself and
  // the kill reaches it directly.
  program("radazaz", "exec sleep 60");
  auto started = call("spawn", {{"program", "radazaz"},
                                {"args", {"-d", "0"}},
                                {"options", {{"sidecar", true}, {"cwd", work.path()}}}});
  ASSERT_TRUE(started.resolved) << started.text;
  long long pid = Json::parse(started.text).at("pid");
  // process_state gives nothing once the /proc entry is gone, so a value here means the child is
  // alive or at least not yet reaped.
  ASSERT_TRUE(process_state(pid));
  // The cwd link in /proc holds the resolved path, hence the canonical form of the work directory.
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd"),
            std::filesystem::canonical(work.path()));

  auto killed = call("kill", {{"pid", pid}});
  EXPECT_TRUE(killed.resolved) << killed.text;
  // A successful kill resolves with the JSON null.
  EXPECT_EQ(killed.text, "null");
  // Answered once the child is gone and reaped, not a zombie.
  EXPECT_EQ(process_state(pid), std::nullopt);
  // Forgotten: it can be killed only once.
  EXPECT_FALSE(call("kill", {{"pid", pid}}).resolved);
}

// The child exits with 3 at once; the facility must reap it on its own, so its /proc entry
// disappears without any kill.
TEST_F(ShellTest, AChildThatEndsByItselfIsReapedAndForgotten) {
  program("radazaz", "exit 3");
  auto started = call("spawn", {{"program", "radazaz"}, {"options", {{"sidecar", true}}}});
  ASSERT_TRUE(started.resolved) << started.text;
  long long pid = Json::parse(started.text).at("pid");
  // Reaping happens while the main context turns, so the condition is polled with turn_until
  // rather than checked once.
  EXPECT_TRUE(testing::turn_until([&] { return !process_state(pid); }));
  // Once the facility has noticed the end, the process id is no child of the page any more.
  EXPECT_TRUE(testing::turn_until([&] { return !call("kill", {{"pid", pid}}).resolved; }));
}

// The child may end, and be reaped, before the spawn has answered; its process id is still
// the one it was given.
TEST_F(ShellTest, ACompanionThatEndsAtOnceIsSpawnedManyTimes) {
  // Written without the "ran" note, so each child does nothing but end.
  bin.script("radazaz", "exit 1");
  // Five hundred spawns make it likely that some child ends and is reaped before the spawn has
  // answered; every spawn must still resolve with a positive pid.
  for (int attempt = 0; attempt < 500; ++attempt) {
    auto started = call("spawn", {{"program", "radazaz"}, {"options", {{"sidecar", true}}}});
    ASSERT_TRUE(started.resolved) << started.text;
    EXPECT_GT(Json::parse(started.text).at("pid").get<long long>(), 0);
  }
}

// The page learns of every end of a child it spawned, by itself or killed, with how it ended.
TEST_F(ShellTest, TheEndOfASpawnedChildReachesThePageAsAnEvent) {
  // Running the app until it is ready creates the main window, whose evaluated scripts the
  // RecordingWindow records in calls.
  testing::run_until_ready(*app, {});
  // The fake app's windows are RecordingWindows, which is what the cast relies on.
  auto* page = static_cast<testing::RecordingWindow*>(app->get_webview_window("main"));
  ASSERT_NE(page, nullptr);
  auto spawn_and_end = [&](const std::string& body, bool kill) {
    program("radazaz", body);
    auto started = call("spawn", {{"program", "radazaz"}, {"options", {{"sidecar", true}}}});
    EXPECT_TRUE(started.resolved) << started.text;
    long long pid = Json::parse(started.text).at("pid");
    if (kill) {
      EXPECT_TRUE(call("kill", {{"pid", pid}}).resolved);
    }
    return pid;
  };
  struct Case {
    std::string body;
    bool kill;
    Json code;
    Json signal;
  } cases[] = {{"exit 3", false, 3, nullptr}, {"exec sleep 60", true, nullptr, SIGKILL}};
  for (const auto& c : cases) {
    long long pid = spawn_and_end(c.body, c.kill);
    // The expected script is built by the same function the facility uses, so the comparison is
    // with the exact text evaluated in the page.
    std::string event = framework::dom_event_script(
        "shell-child-ended", {{"pid", pid}, {"code", c.code}, {"signal", c.signal}});
    // Exactly one matching eval is required: an event that came twice would fail the count as well
    // as one that never came.
    EXPECT_TRUE(testing::turn_until([&] {
      return std::count(page->calls.begin(), page->calls.end(), "eval " + event) == 1;
    })) << c.body;
  }
}

// A spawned child runs in a process group of its own, so a terminal's Ctrl-C, sent to the
// client's group, reaches the client alone; the client ends its children in order.
TEST_F(ShellTest, ASpawnedChildLeadsAProcessGroupOfItsOwn) {
  // The group is checked while the child sleeps and can still be looked up.
  program("radazaz", "exec sleep 60");
  auto started = call("spawn", {{"program", "radazaz"}, {"options", {{"sidecar", true}}}});
  ASSERT_TRUE(started.resolved) << started.text;
  pid_t pid = Json::parse(started.text).at("pid");
  // getpgid returning the pid itself means the child leads its own process group.
  EXPECT_EQ(::getpgid(pid), pid);
  // The kill also keeps the sleeper from outliving the test.
  EXPECT_TRUE(call("kill", {{"pid", pid}}).resolved);
}

// Another copy of the client, running in a process of its own: it takes over as a copy does,
// spawns companions that sleep, and runs until it is ended. An ended copy leaves its children
// running, as a copy that crashed does.
class OtherCopy {
 public:
  // The pipe carries the pids of the copy's companions; O_CLOEXEC keeps the companions from
  // inheriting its write end, so the read loop below sees end of file once the copy closes its
  // end, even while they still run.
  OtherCopy(const std::string& program_directory, int companions) {
    int pids[2];
    EXPECT_EQ(::pipe2(pids, O_CLOEXEC), 0);
    // The fork gives the copy a pid of its own, so it keeps a list under a different name than the
    // test process.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(pids[0]);
      // run never returns, so the child never reaches the parent's code below.
      run(program_directory, companions, pids[1]);
    }
    ::close(pids[1]);
    // Reads one pid per companion until the copy closes the pipe, or until a short read when it
    // failed and exited early.
    pid_t child = 0;
    while (::read(pids[0], &child, sizeof child) == sizeof child) children_.push_back(child);
    ::close(pids[0]);
    // On any failure the copy exits early, so fewer pids than companions means it did not start as
    // intended.
    EXPECT_EQ(children_.size(), static_cast<std::size_t>(companions)) << "the copy started";
  }
  // Companions are killed by pid because their copy, ended with SIGKILL, does not end them and
  // they would sleep on.
  ~OtherCopy() {
    for (pid_t child : children_) ::kill(child, SIGKILL);
    end();
  }
  OtherCopy(const OtherCopy&) = delete;
  OtherCopy& operator=(const OtherCopy&) = delete;

  // May be called before the destructor; ended_ keeps the kill and wait to one time. SIGKILL
  // leaves the copy no chance to tidy its list, as in a crash, and waitpid reaps it so its pid is
  // truly gone.
  void end() {
    if (ended_) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ended_ = true;
  }
  const std::vector<pid_t>& children() const { return children_; }
  // The name of its list in the state folder.
  std::string list_name() const { return "children-" + std::to_string(pid_) + "-"; }

 private:
  // Runs in the forked child: builds its own app and runner, takes over child lists, spawns the
  // companions, writes each pid to the pipe, then waits for its kill; std::_Exit on any failure
  // skips destructors and atexit handlers inherited from the test process.
  [[noreturn]] static void run(const std::string& program_directory, int companions, int pids) {
    auto [runner, app] = testing::shell_app_sharing_runner(program_directory);
    // LeftBehind::keep, so the copy ends nothing from any list it finds on starting.
    if (!take_over_children(*app, *runner, LeftBehind::keep)) std::_Exit(1);
    for (int started = 0; started < companions; ++started) {
      auto answer = page_call(*app, "plugin:shell|spawn",
                              {{"program", "radazaz"}, {"options", {{"sidecar", true}}}});
      if (!answer.resolved) std::_Exit(1);
      pid_t child = Json::parse(answer.text).at("pid");
      if (::write(pids, &child, sizeof child) != sizeof child) std::_Exit(1);
    }
    ::close(pids);
    // pause keeps the copy alive like a running client until the test's SIGKILL.
    for (;;) ::pause();
  }

  pid_t pid_ = 0;
  bool ended_ = false;
  std::vector<pid_t> children_;
};

// Two copies may run at once: each keeps its own list, and neither ends the other's children.
TEST_F(ShellTest, AnotherCopysChildrenAreLeftAloneWhileThatCopyRuns) {
  // StateHome is made before the fork, so the copy inherits XDG_STATE_HOME and writes its list
  // into this folder; it is destroyed after the copy, so the copy ends before the folder goes.
  StateHome state;
  program("radazaz", "exec sleep 60");
  OtherCopy other(bin.path(), 2);
  std::string other_list = state.only_name_beginning(other.list_name());
  ASSERT_FALSE(other_list.empty());
  // A snapshot of the other copy's list, to show later that this process never rewrote it.
  std::string listed = read_file(state.file(other_list));

  // Even with LeftBehind::end the other copy's children must survive, because that copy still
  // runs.
  ASSERT_TRUE(take_over_children(*app, *runner, LeftBehind::end));
  for (pid_t child : other.children()) EXPECT_FALSE(testing::has_ended(child));
  EXPECT_EQ(read_file(state.file(other_list)), listed);

  auto started = call("spawn", {{"program", "radazaz"}, {"options", {{"sidecar", true}}}});
  ASSERT_TRUE(started.resolved) << started.text;
  long long own_child = Json::parse(started.text).at("pid");
  // This process's own list is found by its own pid.
  std::string own_list = state.only_name_beginning("children-" + std::to_string(::getpid()) + "-");
  ASSERT_FALSE(own_list.empty()) << "this copy keeps a list of its own";
  // List entries are lines that begin with the pid and a space, after the list's first line;
  // finding the child's line shows it was recorded at spawn time.
  EXPECT_NE(read_file(state.file(own_list)).find("\n" + std::to_string(own_child) + " "),
            std::string::npos);
  EXPECT_EQ(read_file(state.file(other_list)), listed);

  EXPECT_TRUE(call("kill", {{"pid", own_child}}).resolved);
  // Killing the only child empties this process's list, which is then removed; only the other
  // copy's list is left.
  EXPECT_EQ(state.names(), std::set<std::string>{other_list}) << "an empty list goes";
}

// The children of a copy that has ended are ended, or kept when the desktop may still point at
// them; a process that took the id of a listed one since is no leftover.
TEST_F(ShellTest, TheChildrenOfACopyThatHasEndedAreEndedOrKept) {
  // Each mode gets a fresh state folder and a fresh copy, so the two runs share no list.
  program("radazaz", "exec sleep 60");
  for (LeftBehind left_behind : {LeftBehind::end, LeftBehind::keep}) {
    StateHome state;
    OtherCopy other(bin.path(), 1);
    std::string other_list = state.only_name_beginning(other.list_name());
    ASSERT_FALSE(other_list.empty());
    // The copy is ended before the takeover, so its list belongs to a copy that has ended.
    other.end();
    // The stranger is a live process added to the list with a start time other than its own, so
    // its entry names no running process even though its pid exists.
    pid_t stranger = start_sleeper();
    { std::ofstream(state.file(other_list), std::ios::app) << stranger << " 1\n"; }
    std::string listed = read_file(state.file(other_list));

    auto next_run = testing::shell_app_sharing_runner(bin.path());
    ASSERT_TRUE(take_over_children(*next_run.app, *next_run.runner, left_behind));
    bool ended = left_behind == LeftBehind::end;
    // The copy's companion is ended only in the end mode.
    EXPECT_EQ(testing::has_ended(other.children().front()), ended);
    EXPECT_FALSE(testing::has_ended(stranger)) << "a stranger is left alone";
    // In the end mode the list is handled and removed; in the keep mode it stays exactly as
    // written.
    EXPECT_EQ(state.names(), ended ? std::set<std::string>{} : std::set<std::string>{other_list});
    if (!ended) {
      EXPECT_EQ(read_file(state.file(other_list)), listed);
    }

    ::kill(stranger, SIGKILL);
    ::waitpid(stranger, nullptr, 0);
  }
}

// A process id and start time name one process within one boot only.
TEST_F(ShellTest, AListFromAnEarlierBootNamesNothingToEnd) {
  // A list whose boot id is not the current one must not end the process that now carries a listed
  // pid.
  StateHome state;
  program("radazaz", "exec sleep 60");
  OtherCopy other(bin.path(), 1);
  std::string other_list = state.only_name_beginning(other.list_name());
  ASSERT_FALSE(other_list.empty());
  std::string listed = read_file(state.file(other_list));
  // The boot_id file ends with a newline, which is dropped so the id can be found inside the list.
  std::string boot = read_file("/proc/sys/kernel/random/boot_id");
  boot.pop_back();
  ASSERT_NE(listed.find(boot), std::string::npos);
  // The list's boot id is replaced by a different one, so it appears to come from another boot.
  listed.replace(listed.find(boot), boot.size(), "00000000-0000-4000-8000-000000000000");
  { std::ofstream(state.file(other_list)) << listed; }
  other.end();

  ASSERT_TRUE(take_over_children(*app, *runner, LeftBehind::end));
  // The companion lives on, yet the list is removed because it names nothing in this boot.
  EXPECT_FALSE(testing::has_ended(other.children().front()));
  EXPECT_EQ(state.names(), std::set<std::string>{});
}

// The version before kept one list, "children", of "PID START-TIME" lines and nothing else.
TEST_F(ShellTest, TheListOfTheVersionBeforeIsThatOfACopyThatHasEnded) {
  // A plain "children" list with no first line of its own is treated like the list of a copy that
  // has ended, in both modes.
  for (LeftBehind left_behind : {LeftBehind::end, LeftBehind::keep}) {
    StateHome state;
    std::filesystem::create_directories(state.folder());
    pid_t left = start_sleeper();
    // One line in "PID START-TIME" form, using the sleeper's real start time, so the entry does
    // name a live process.
    std::string listed = std::to_string(left) + " " + start_time_of(left) + "\n";
    { std::ofstream(state.file("children")) << listed; }

    auto next_run = testing::shell_app_sharing_runner(bin.path());
    ASSERT_TRUE(take_over_children(*next_run.app, *next_run.runner, left_behind));
    bool ended = left_behind == LeftBehind::end;
    EXPECT_EQ(testing::has_ended(left), ended);
    // In the keep mode the old list is left in place untouched.
    EXPECT_EQ(state.names(), ended ? std::set<std::string>{} : std::set<std::string>{"children"});

    ::kill(left, SIGKILL);
    ::waitpid(left, nullptr, 0);
  }
}

// A restart replaces the running program in the same process, which keeps its id and start
// time: the list that names this very process is the replaced run's, whose children are left.
TEST_F(ShellTest, TheListOfTheRunThatARestartReplacedIsThatOfARunThatHasEnded) {
  // The list is named after this very process and its start time, as if an earlier run in this
  // process had written it, so its children count as left behind and end.
  StateHome state;
  std::filesystem::create_directories(state.folder());
  pid_t left = start_sleeper();
  // The boot id keeps its trailing newline, which closes the list's first line below.
  std::string boot = read_file("/proc/sys/kernel/random/boot_id");
  std::string self = std::to_string(::getpid());
  // The name follows the form children-PID-START-TIME with a suffix.
  std::string name = "children-" + self + "-" + start_time_of(::getpid()) + "-1";
  // The first line gives "copy", this process's pid and start time and the boot id; the second
  // line lists the sleeper.
  std::ofstream(state.file(name)) << "copy " << self << " " << start_time_of(::getpid()) << " "
                                  << boot << left << " " << start_time_of(left) << "\n";

  ASSERT_TRUE(take_over_children(*app, *runner, LeftBehind::end));
  EXPECT_TRUE(testing::has_ended(left));
  EXPECT_EQ(state.names(), std::set<std::string>{});
  ::kill(left, SIGKILL);
  ::waitpid(left, nullptr, 0);
}

// A list larger than any copy keeps is renamed aside, unchanged, and none of its entries is ended,
// even in the end mode.
TEST_F(ShellTest, AListLargerThanAnyCopyKeepsIsSetAsideAndNothingOfItEnded) {
  StateHome state;
  std::filesystem::create_directories(state.folder());
  pid_t left = start_sleeper();
  std::string line = std::to_string(left) + " " + start_time_of(left) + "\n";
  // The repeated lines grow the list past 64 KiB.
  std::string listed;
  while (listed.size() <= 64 * 1024) listed += line;
  { std::ofstream(state.file("children")) << listed; }

  ASSERT_TRUE(take_over_children(*app, *runner, LeftBehind::end));
  EXPECT_FALSE(testing::has_ended(left));
  // The set-aside name begins with "children.broken-"; it must be the folder's only name and hold
  // the list byte for byte.
  std::string aside = state.only_name_beginning("children.broken-");
  EXPECT_EQ(state.names(), std::set<std::string>{aside});
  EXPECT_EQ(read_file(state.file(aside)), listed);

  ::kill(left, SIGKILL);
  ::waitpid(left, nullptr, 0);
}

// A program that execute started and that is still running when the client tidies up by
// itself would otherwise finish afterwards and undo the tidying up.
TEST_F(ShellTest, KillingTheRunningProgramsEndsThemBeforeItReturns) {
  // The shell writes its own pid with a trailing newline and then execs sleep, which keeps that
  // pid; the test waits for the newline so it reads a whole number.
  program("sysproxy", "echo $$ > '" + work.file("pid") + "'\nexec sleep 60");
  // Built by hand rather than through page_call, because the answer comes only once the program
  // has ended and the test must act before that.
  framework::Json message = {{"cmd", "plugin:shell|execute"},
                             {"args",
                              {{"program", "sysproxy"},
                               {"args", {"set", "2", "127.0.0.1:1082", "", ""}},
                               {"options", {{"sidecar", true}}}}},
                             {"key", app->bridge().key()}};
  auto [reply, record] = testing::recorded_reply();
  app->receive_message(testing::kOwnPage, message.dump(), reply);
  ASSERT_TRUE(testing::turn_until([&] { return read_file(work.file("pid")).ends_with("\n"); }));
  long long pid = std::stoll(read_file(work.file("pid")));
  ASSERT_FALSE(testing::has_ended(pid));

  // No turning of the main context follows: the program must already have ended when the call
  // returns.
  runner->kill_running_programs();
  EXPECT_TRUE(testing::has_ended(pid));
  // The pending execute still answers afterwards, with a null code and SIGKILL.
  Answer done = testing::wait_for(*record);
  EXPECT_EQ(Json::parse(done.text),
            (Json{{"code", nullptr}, {"signal", SIGKILL}, {"stdout", ""}, {"stderr", ""}}));
}

TEST_F(ShellTest, GetUuidAlwaysFails) {
  for (const Json& args : {Json::array(), Json{"-x"}}) {
    auto answer = call(
        "execute", {{"program", "get-uuid"}, {"args", args}, {"options", {{"encoding", "gbk"}}}});
    EXPECT_FALSE(answer.resolved);
    EXPECT_TRUE(answer.text.starts_with("\"get-uuid\" cannot be run: ")) << answer.text;
    EXPECT_NE(answer.text.find("No such file or directory"), std::string::npos) << answer.text;
  }
}

// A missing companion and a missing working directory are both reported as failures to run; the
// second names the directory.
TEST_F(ShellTest, AProgramThatCannotStartIsReportedWithItsCause) {
  auto missing = call("spawn", {{"program", "radazaz"}, {"options", {{"sidecar", true}}}});
  EXPECT_TRUE(missing.text.starts_with("\"radazaz\" cannot be run: ")) << missing.text;
  program("sysproxy", "exit 0");
  auto no_directory =
      call("execute",
           {{"program", "sysproxy"}, {"options", {{"sidecar", true}, {"cwd", work.file("gone")}}}});
  EXPECT_FALSE(no_directory.resolved);
  EXPECT_NE(no_directory.text.find(work.file("gone")), std::string::npos) << no_directory.text;
  // Since sysproxy would have noted its run, this shows the program never started when its
  // directory was missing.
  EXPECT_FALSE(anything_ran());
}

TEST_F(ShellTest, GbkOutputComesBackAsText) {
  program("tasklist",
          "printf '\\323\\263\\317\\361\\303\\373\\263\\306: radazaz.exe \\326\\320\\316\\304\\n'\n"
          "printf '\\276\\334\\276\\370\\267\\303\\316\\312\\241\\243' >&2");
  EXPECT_EQ(execute_entry("find-radazaz"), ran("映像名称: radazaz.exe 中文\n", "拒绝访问。"));

  // Read as UTF-8 instead, the same bytes are mostly malformed; each malformed sequence turns
  // into U+FFFD and the rest stays.
  auto answer = call("execute", {{"program", "find-radazaz"}});
  ASSERT_TRUE(answer.resolved) << answer.text;
  std::string out = Json::parse(answer.text).at("stdout");
  EXPECT_EQ(out,
            "\xD3\xB3\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
            "\xEF\xBF\xBD: radazaz.exe \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\n");
}

// A program that writes only to standard error and exits 1 still resolves, with the output, code
// and empty stdout; a program killed by SIGKILL (9) resolves with a null code and the signal.
TEST_F(ShellTest, StandardErrorAloneAndTheEndOfTheProgramComeBack) {
  program("netsh", "printf 'The requested operation requires elevation.\\n' >&2\nexit 1");
  EXPECT_EQ(execute_entry("excludedportrange"),
            ran("", "The requested operation requires elevation.\n", 1));
  program("netsh", "exit 0");
  EXPECT_EQ(execute_entry("excludedportrange"), ran(""));
  program("netsh", "kill -KILL $$");
  EXPECT_EQ(execute_entry("excludedportrange"),
            (Json{{"code", nullptr}, {"signal", 9}, {"stdout", ""}, {"stderr", ""}}));
}

// What a companion says on its standard error (sysproxy's "changed since …") reaches the client's
// standard error as well as the page; a tool's error text is the page's answer alone.
TEST_F(ShellTest, ACompanionsStandardErrorReachesTheClientsToo) {
  // Both programs write the same line to standard error and exit 1; execute still resolves, since
  // an exit code is a result and not a failure.
  const std::string line = "sysproxy: the settings have been changed since";
  for (const char* name : {"sysproxy", "netsh"}) program(name, "echo '" + line + "' >&2\nexit 1");
  const std::string said = line + "\n";
  struct Case {
    const char* what;
    Json args;
    bool forwarded;
  };
  const std::vector<Case> cases = {
      {"sysproxy, a companion",
       {{"program", "sysproxy"}, {"args", {"set", "1", "", ""}}, {"options", {{"sidecar", true}}}},
       true},
      {"netsh, a tool", {{"program", "excludedportrange"}}, false},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    auto answer = call("execute", c.args);
    std::string client_said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer.resolved) << c.what << ": " << answer.text;
    EXPECT_EQ(Json::parse(answer.text).at("stderr"), said) << c.what;
    // The line must appear in the client's own standard error for the companion and not for the
    // tool.
    EXPECT_EQ(client_said.find(said) != std::string::npos, c.forwarded)
        << c.what << ": " << client_said;
  }
}

TEST_F(ShellTest, ExecuteAnswersLaterWithoutHoldingUpTheCaller) {
  program("tasklist", "while [ ! -e '" + work.file("go") + "' ]; do sleep 0.01; done\necho done");
  framework::Json message = {{"cmd", "plugin:shell|execute"},
                             {"args", {{"program", "find-radazaz"}}},
                             {"key", app->bridge().key()}};
  auto [reply, record] = testing::recorded_reply();
  app->receive_message(testing::kOwnPage, message.dump(), reply);
  // The program is still waiting for its go, and the call has returned without an answer.
  EXPECT_FALSE(record->now().answered);
  // Creating the file lets the program finish; wait_for then turns the main context until the
  // answer arrives.
  std::ofstream(work.file("go")).put('\n');
  Answer done = testing::wait_for(*record);
  EXPECT_EQ(Json::parse(done.text), ran("done\n"));
}

// http and https are accepted in any case, with a host that begins with a letter, digit or
// underscore, an IPv4 host, a port or a user part; mailto: and tel: need something after the
// colon; relative paths, other schemes, empty hosts, hosts beginning with "-" or "." and bracketed
// hosts are refused.
TEST(ShellOpen, AcceptsWebMailAndPhoneAddressesOnly) {
  const std::vector<std::pair<const char*, bool>> addresses = {
      {"http://example.com", true},
      {"https://example.com/h5/pcBuy.html?cid=1&uid=2&sign=abc", true},
      {"HTTPS://Example.com/", true},
      {"https://_service.example.com/", true},
      {"https://1.2.3.4:8080/x", true},
      {"https://user@example.com/", true},
      {"mailto:support@example.com", true},
      {"tel:+8610086", true},
      {"", false},
      {"example.com", false},
      {"/h5/help.html", false},
      {"h5/help.html", false},
      {"./index.html", false},
      {"javascript:alert(1)", false},
      {"JavaScript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"ftp://example.com/", false},
      {"data:text/html,hi", false},
      {"vantori://localhost/index.html", false},
      {"https://", false},
      {"https://-example.com/", false},
      {"https://.example.com/", false},
      {"https://[::1]/", false},
      {"https://user@/x", false},
      {"http:/example.com", false},
      {"mailto:", false},
      {"tel:", false},
  };
  for (const auto& [address, accepted] : addresses) {
    EXPECT_EQ(may_open(address), accepted) << address;
  }
}

// Records what would have been opened instead of opening it.
class RecordingRunner : public ProcessRunner {
 public:
  // The vector belongs to the test and has to outlive the runner; opening is the result every
  // open_uri answers with.
  explicit RecordingRunner(std::vector<std::string>* opened, Result<void> opening)
      : opened_(opened), opening_(std::move(opening)) {}
  void run(const framework::facilities::ProgramLaunch&, Finished finished) override {
    finished(failure("not here"));
  }
  Result<framework::facilities::ChildEnd> run_and_wait(const framework::facilities::ProgramLaunch&,
                                                       std::chrono::milliseconds) override {
    return failure("not here");
  }
  Result<framework::facilities::ProcessId> start(const framework::facilities::ProgramLaunch&,
                                                 Ended) override {
    return failure("not here");
  }
  bool kill(framework::facilities::ProcessId, std::function<void()>) override { return false; }
  void kill_all() override {}
  void kill_running_programs() override {}
  void take_over_child_list(const std::string&, LeftBehind) override {}
  // The address is recorded before answering, so an address missing from the vector never reached
  // the runner.
  void open_uri(const std::string& uri, Done done) override {
    opened_->push_back(uri);
    done(opening_);
  }

 private:
  std::vector<std::string>* opened_;
  Result<void> opening_;
};

// Accepted addresses resolve with null and reach the runner; refused ones get the fixed
// explanation and never reach it.
TEST(ShellOpen, HandsAcceptedAddressesToTheDefaultHandlerAndRefusesTheRest) {
  std::vector<std::string> opened;
  auto app = testing::shell_app(std::make_unique<Shell>(
      "/nowhere", std::make_unique<RecordingRunner>(&opened, Result<void>())));
  for (const char* address : {"https://example.com/h5/help.html", "mailto:a@example.com"}) {
    auto answer = page_call(*app, "plugin:shell|open", {{"path", address}});
    EXPECT_TRUE(answer.resolved) << answer.text;
    EXPECT_EQ(answer.text, "null");
  }
  for (const char* address : {"/h5/help.html", "javascript:alert(1)", "file:///etc/passwd"}) {
    auto answer = page_call(*app, "plugin:shell|open", {{"path", address}});
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.text, "the page may not open \"" + std::string(address) +
                               "\": only http and https addresses whose host begins with a "
                               "letter, digit or underscore, and mailto: and tel: addresses are "
                               "opened");
  }
  // Only the two accepted addresses, in the order they were sent.
  EXPECT_EQ(opened,
            (std::vector<std::string>{"https://example.com/h5/help.html", "mailto:a@example.com"}));

  // The second app shares the vector, and its runner reports a failure, which comes back as the
  // address and the cause.
  auto failing = testing::shell_app(std::make_unique<Shell>(
      "/nowhere", std::make_unique<RecordingRunner>(&opened, failure("no handler for https"))));
  EXPECT_EQ(page_call(*failing, "plugin:shell|open", {{"path", "https://a.example"}}).text,
            "\"https://a.example\" cannot be opened: no handler for https");
}

// window.is_visible is granted but no facility provides it, while an unknown shell operation is
// refused as not granted.
TEST(CoreFacilities, AreGrantedButNotProvided) {
  auto app = testing::shell_app(std::make_unique<Shell>("/nowhere"));
  auto answer = page_call(*app, "plugin:window|is_visible", Json::object());
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.text, "this client does not provide plugin:window|is_visible");
  auto unknown = page_call(*app, "plugin:shell|execute_all", Json::object());
  EXPECT_EQ(unknown.text, "the page may not use shell.execute_all in the window \"main\"");
}

}  // namespace
}  // namespace vantori
