// The shell facility's processes: no shell, the argument vector as given, standard input from
// /dev/null, no descriptor of the client leaked into the child. Everything reports on the main
// context of the calling thread, so nothing here blocks the main loop.
//
// A program run to its end goes through GIO's GSubprocess. A spawned child is ours to reap: its
// process id is taken from the spawn itself and stays valid until this runner reaps it on the
// main context, so it can be killed by that id with no risk of reaching another process.

#include <dirent.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "files/owner_files.h"
#include "framework/facilities/shell.h"
#include "framework/facilities/shell_texts.h"
#include "processes/process_identity.h"

namespace vantori::framework::facilities {
namespace {

// Each copy's list is "children-PID-START-TIME", so that no two copies ever share one; the
// version before kept one list, "children", for whichever copy ran last.
constexpr std::string_view kChildList = "children";
constexpr std::string_view kCopyWord = "copy";
// Far more than any copy's children take; a larger list is no list of ours.
constexpr std::size_t kMaxChildListBytes = 64 * 1024;

// A spawned child not yet reaped: when it started, what to call once it is reaped, and a
// kill's answer when one was asked for.
struct HeldChild {
  std::string start_time;
  ProcessRunner::Ended ended;
  std::function<void()> killed;
};

// Where this copy keeps its list, and the list's first line, which names the copy.
struct OwnList {
  std::string folder;
  std::string name;
  std::string header;
};

// The children, and this copy's list of them (none: not kept).
struct Children {
  std::map<ProcessId, HeldChild> held;
  std::optional<OwnList> list;
};

// A process as a list names it.
struct Listed {
  ProcessId pid = 0;
  std::string start_time;
};

// A run of a copy of the client, as its list's first line names it: "copy PID START-TIME
// BOOT-ID". A restart keeps the process id and start time, so the list's name also carries when
// this run took its children over, and a list that names this very process is the replaced run's.
struct Copy {
  processes::ProcessIdentity identity;
  std::uint64_t run = 0;  // nanoseconds since boot when the run took its children over

  std::string list_name() const {
    return std::string(kChildList) + "-" + std::to_string(identity.pid) + "-" + identity.start +
           "-" + std::to_string(run);
  }
  std::string header() const {
    return std::string(kCopyWord) + " " + std::to_string(identity.pid) + " " + identity.start +
           " " + identity.boot + "\n";
  }
};

// This run of this process; nothing when the system does not say which process it is.
std::optional<Copy> this_run() {
  auto self = processes::identify_process(::getpid());
  if (!self) return std::nullopt;
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return Copy{std::move(*self), std::uint64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec};
}

// A copy's list as read back; without a copy, it is the version before's list.
struct ChildList {
  std::optional<Copy> copy;
  std::vector<Listed> children;
};

ChildList parse_child_list(const std::string& text) {
  std::istringstream words(text);
  ChildList list;
  if (text.starts_with(kCopyWord)) {
    Copy copy;
    std::string word;
    words >> word >> copy.identity.pid >> copy.identity.start >> copy.identity.boot;
    list.copy = std::move(copy);
  }
  Listed child;
  while (words >> child.pid >> child.start_time) list.children.push_back(child);
  return list;
}

// Whether the name is a copy's list, or the version before's.
bool is_child_list(std::string_view name) {
  if (name == kChildList) return true;
  std::string prefix = std::string(kChildList) + "-";
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  return name.substr(prefix.size()).find_first_not_of("0123456789-") == std::string_view::npos;
}

std::vector<std::string> child_lists_in(const std::string& folder) {
  std::vector<std::string> names;
  DIR* directory = ::opendir(folder.c_str());
  if (directory == nullptr) return names;
  while (const dirent* entry = ::readdir(directory)) {
    if (is_child_list(entry->d_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(directory);
  return names;
}

// One "PID START-TIME" line per held child, below the line that names this copy; no list when
// no child is held.
void write_child_list(const Children& children) {
  if (!children.list) return;
  const OwnList& own = *children.list;
  std::string lines;
  for (const auto& [pid, child] : children.held) {
    // one that ended at once has nothing to be ended later
    if (!child.start_time.empty()) lines += std::to_string(pid) + " " + child.start_time + "\n";
  }
  auto kept = lines.empty()
                  ? files::remove_file(own.folder, own.name)
                  : files::write_file_atomically(own.folder, own.name, own.header + lines);
  if (!kept) {
    std::cerr << "the list of running children cannot be kept: " << kept.error() << std::endl;
  }
}

void remove_child_list(const std::string& folder, const std::string& name) {
  auto removed = files::remove_file(folder, name);
  if (!removed) std::cerr << texts::child_list_not_removed(removed.error()) << std::endl;
}

int open_pidfd(ProcessId pid) {
  // Called directly: this C library's header declares the wrapper without C linkage.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Waits until the process behind the pidfd has ended, until the deadline at most; whether it
// has. Nothing is reaped: the pidfd is readable once the process has ended.
bool wait_for_end(int pidfd, std::chrono::steady_clock::time_point deadline) {
  pollfd ended{pidfd, POLLIN, 0};
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    int ready = ::poll(&ended, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Ends a process that an earlier run listed, when it is still that process and this user's.
void end_left_behind(ProcessId pid, const std::string& start_time) {
  int pidfd = open_pidfd(pid);
  if (pidfd < 0) return;  // gone
  // Checked after the pidfd is held, so the id cannot pass to another process in between.
  struct stat owner {};
  bool same = !start_time.empty() && processes::start_time_of(pid) == start_time &&
              ::stat(("/proc/" + std::to_string(pid)).c_str(), &owner) == 0 &&
              owner.st_uid == ::geteuid();
  if (same && ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0) {
    std::cerr << "ended process " << pid << ", which an earlier run left behind" << std::endl;
    wait_for_end(pidfd, std::chrono::steady_clock::now() + std::chrono::seconds(2));
  }
  ::close(pidfd);
}

ChildEnd end_of(int status) {
  ChildEnd end;
  if (WIFEXITED(status)) {
    end.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
  }
  return end;
}

// In the child before exec: a process group of its own.
void leave_the_process_group(gpointer) { ::setpgid(0, 0); }

std::string take_message(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// The program and its arguments, NULL-terminated; valid while `launch` is.
std::vector<const gchar*> argument_vector(const ProgramLaunch& launch) {
  std::vector<const gchar*> argv;
  argv.push_back(launch.program.c_str());
  for (const auto& arg : launch.args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  return argv;
}

Result<GSubprocess*> launch(const ProgramLaunch& launch, GSubprocessFlags flags) {
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(flags);
  if (launch.cwd) g_subprocess_launcher_set_cwd(launcher, launch.cwd->c_str());
  std::vector<const gchar*> argv = argument_vector(launch);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
  g_object_unref(launcher);
  if (process == nullptr) return failure(take_message(error));
  return process;
}

std::string bytes_text(GBytes* bytes) {
  if (bytes == nullptr) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data == nullptr ? "" : std::string(data, size));
  g_bytes_unref(bytes);
  return text;
}

// The programs that run() started and that have not ended yet, each with a pidfd to wait for
// its end by. GLib reaps them, so the pidfd is never used to signal.
class RunningPrograms {
 public:
  RunningPrograms() = default;
  RunningPrograms(const RunningPrograms&) = delete;
  RunningPrograms& operator=(const RunningPrograms&) = delete;
  ~RunningPrograms() {
    for (const auto& [process, pidfd] : pidfds_) ::close(pidfd);
  }

  void add(GSubprocess* process) {
    const char* identifier = g_subprocess_get_identifier(process);
    int pidfd = identifier ? open_pidfd(std::atoi(identifier)) : -1;
    // Still not reaped once the pidfd is held, so the pidfd is this program's and no later
    // holder's of its id.
    if (pidfd >= 0 && g_subprocess_get_identifier(process) != nullptr) {
      pidfds_.emplace(process, pidfd);
    } else if (pidfd >= 0) {
      ::close(pidfd);
    }
  }

  void forget(GSubprocess* process) {
    auto found = pidfds_.find(process);
    if (found == pidfds_.end()) return;
    ::close(found->second);
    pidfds_.erase(found);
  }

  void kill_all_and_wait(std::chrono::milliseconds patience) {
    // GLib sends the signal only to a program it has not reaped yet.
    for (const auto& [process, pidfd] : pidfds_) g_subprocess_force_exit(process);
    auto deadline = std::chrono::steady_clock::now() + patience;
    for (const auto& [process, pidfd] : pidfds_) wait_for_end(pidfd, deadline);
  }

 private:
  std::map<GSubprocess*, int> pidfds_;
};

struct RunJob {
  ProcessRunner::Finished finished;
  std::weak_ptr<RunningPrograms> running;
};

void on_communicated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RunJob> job(static_cast<RunJob*>(data));
  auto* process = G_SUBPROCESS(source);
  if (auto running = job->running.lock()) running->forget(process);
  GBytes* out = nullptr;
  GBytes* err = nullptr;
  GError* error = nullptr;
  // Finishes once both outputs are closed and the program has ended.
  if (!g_subprocess_communicate_finish(process, result, &out, &err, &error)) {
    g_object_unref(process);
    job->finished(failure(take_message(error)));
    return;
  }
  ProgramOutcome outcome;
  outcome.out = bytes_text(out);
  outcome.err = bytes_text(err);
  if (g_subprocess_get_if_exited(process)) {
    outcome.code = g_subprocess_get_exit_status(process);
  } else if (g_subprocess_get_if_signaled(process)) {
    outcome.signal = g_subprocess_get_term_sig(process);
  }
  g_object_unref(process);
  job->finished(std::move(outcome));
}

// Watches one spawned child through its pidfd, which becomes readable when the child ends.
struct ChildWatch {
  std::weak_ptr<Children> children;
  ProcessId pid;
  int pidfd;
};

gboolean on_child_ended(gint, GIOCondition, gpointer data) {
  auto* watch = static_cast<ChildWatch*>(data);
  int status = 0;
  if (::waitpid(watch->pid, &status, WNOHANG) == 0) return G_SOURCE_CONTINUE;
  HeldChild reaped;
  if (auto children = watch->children.lock()) {
    auto held = children->held.find(watch->pid);
    if (held != children->held.end()) {
      reaped = std::move(held->second);
      children->held.erase(held);
      write_child_list(*children);
    }
  }
  if (reaped.killed) reaped.killed();
  if (reaped.ended) reaped.ended(watch->pid, end_of(status));
  return G_SOURCE_REMOVE;
}

void forget_watch(gpointer data) {
  auto* watch = static_cast<ChildWatch*>(data);
  ::close(watch->pidfd);
  delete watch;
}

struct OpenJob {
  ProcessRunner::Done done;
};

void on_opened(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<OpenJob> job(static_cast<OpenJob*>(data));
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    job->done({});
  } else {
    job->done(failure(take_message(error)));
  }
}

class GioProcessRunner final : public ProcessRunner {
 public:
  // The children go with the runner, so an app that is torn down leaves none behind; their
  // watches stay to reap them.
  ~GioProcessRunner() override { kill_all(); }

  void run(const ProgramLaunch& program, Finished finished) override {
    auto process = launch(program, static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                                 G_SUBPROCESS_FLAGS_STDERR_PIPE));
    if (!process) {
      finished(failure(std::move(process).error()));
      return;
    }
    running_->add(*process);
    g_subprocess_communicate_async(*process, nullptr, nullptr, &on_communicated,
                                   new RunJob{std::move(finished), running_});
  }

  Result<ChildEnd> run_and_wait(const ProgramLaunch& program,
                                std::chrono::milliseconds limit) override {
    // The caller's output: what the program says about a failure shows where the client's does.
    auto started = spawn_child(program, G_SPAWN_DO_NOT_REAP_CHILD, nullptr);
    if (!started) return failure(std::move(started).error());
    auto [pid, pidfd] = *started;
    if (!wait_for_end(pidfd, std::chrono::steady_clock::now() + limit)) ::kill(pid, SIGKILL);
    ::close(pidfd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return end_of(status);
  }

  Result<ProcessId> start(const ProgramLaunch& program, Ended ended) override {
    // Not reaped by GLib: the child stays ours until the watch below reaps it.
    auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                          G_SPAWN_STDERR_TO_DEV_NULL);
    auto started = spawn_child(program, flags, &leave_the_process_group);
    if (!started) return failure(std::move(started).error());
    auto [pid, pidfd] = *started;
    children_->held[pid] =
        HeldChild{processes::start_time_of(pid).value_or(""), std::move(ended), nullptr};
    write_child_list(*children_);
    GSource* source = g_unix_fd_source_new(pidfd, G_IO_IN);
    g_source_set_callback(source, G_SOURCE_FUNC(&on_child_ended),
                          new ChildWatch{children_, pid, pidfd}, &forget_watch);
    GMainContext* context = g_main_context_ref_thread_default();
    g_source_attach(source, context);
    g_main_context_unref(context);
    g_source_unref(source);
    return pid;
  }

  bool kill(ProcessId pid, std::function<void()> killed) override {
    auto held = children_->held.find(pid);
    if (held == children_->held.end() || held->second.killed) return false;  // already killed
    held->second.killed = std::move(killed);
    ::kill(pid, SIGKILL);
    return true;
  }

  void kill_all() override {
    for (const auto& [pid, child] : children_->held) ::kill(pid, SIGKILL);
  }

  void kill_running_programs() override { running_->kill_all_and_wait(std::chrono::seconds(1)); }

  void take_over_child_list(const std::string& folder, LeftBehind left_behind) override {
    auto self = this_run();
    if (!self) {
      std::cerr << texts::no_state_folder(texts::kNotIdentified) << std::endl;
      return;
    }
    for (const std::string& name : child_lists_in(folder)) {
      take_over_list(folder, name, *self, left_behind);
    }
    children_->list = OwnList{folder, self->list_name(), self->header()};
    write_child_list(*children_);
  }

  void open_uri(const std::string& uri, Done done) override {
    g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, &on_opened,
                                            new OpenJob{std::move(done)});
  }

 private:
  // Deals with one list in the folder as take_over_child_list says.
  void take_over_list(const std::string& folder, const std::string& name, const Copy& self,
                      LeftBehind left_behind) {
    auto file = files::read_owner_file(folder, name, kMaxChildListBytes);
    if (!file) {
      std::cerr << texts::no_state_folder(file.error()) << std::endl;
      return;
    }
    if (file->found == files::Found::unusable) {
      auto aside = files::move_aside(folder, name);
      std::cerr << (aside ? texts::child_list_set_aside(file->why_unusable, *aside)
                          : texts::no_state_folder(aside.error()))
                << std::endl;
      return;
    }
    ChildList list = parse_child_list(file->bytes);
    if (list.copy && list.copy->identity.boot != self.identity.boot) {
      remove_child_list(folder, name);
      return;
    }
    // a list that names this process is that of the run a restart replaced, which has ended
    bool copy_runs = list.copy && list.copy->identity != self.identity &&
                     processes::still_runs(list.copy->identity);
    if (copy_runs || left_behind == LeftBehind::keep) return;
    for (const Listed& child : list.children) {
      if (!children_->held.contains(child.pid)) end_left_behind(child.pid, child.start_time);
    }
    remove_child_list(folder, name);
  }

  // Starts the program with the flags; its process id and a pidfd on it.
  static Result<std::pair<GPid, int>> spawn_child(const ProgramLaunch& program, GSpawnFlags flags,
                                                  GSpawnChildSetupFunc setup) {
    std::vector<const gchar*> argv = argument_vector(program);
    GPid pid = 0;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes_and_fds(program.cwd ? program.cwd->c_str() : nullptr, argv.data(),
                                          nullptr, flags, setup, nullptr, -1, -1, -1, nullptr,
                                          nullptr, 0, &pid, nullptr, nullptr, nullptr, &error)) {
      return failure(take_message(error));
    }
    int pidfd = open_pidfd(pid);
    if (pidfd < 0) {
      std::string cause =
          std::string("the started program cannot be watched: ") + std::strerror(errno);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return failure(std::move(cause));
    }
    return std::pair{pid, pidfd};
  }

  std::shared_ptr<Children> children_ = std::make_shared<Children>();
  std::shared_ptr<RunningPrograms> running_ = std::make_shared<RunningPrograms>();
};

}  // namespace

std::unique_ptr<ProcessRunner> open_process_runner() {
  return std::make_unique<GioProcessRunner>();
}

}  // namespace vantori::framework::facilities
