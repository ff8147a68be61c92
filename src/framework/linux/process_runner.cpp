// The shell facility's processes: no shell, the argument vector as given, standard input from
// /dev/null, no descriptor of the client leaked into the child. Everything reports on the main
// context of the calling thread, so nothing here blocks the main loop.
//
// A program run to its end goes through GIO's GSubprocess. A spawned child is ours to reap: its
// process id is taken from the spawn itself and stays valid until this runner reaps it on the
// main context, so it can be killed by that id with no risk of reaching another process.

#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/facilities/shell.h"

namespace vantori::framework::facilities {
namespace {

// The spawned children not yet reaped, each with what to call once it is: a kill's answer, or
// nothing.
using Children = std::map<ProcessId, std::function<void()>>;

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

struct RunJob {
  ProcessRunner::Finished finished;
};

void on_communicated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RunJob> job(static_cast<RunJob*>(data));
  auto* process = G_SUBPROCESS(source);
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
  if (::waitpid(watch->pid, nullptr, WNOHANG) == 0) return G_SOURCE_CONTINUE;
  std::function<void()> reaped;
  if (auto children = watch->children.lock()) {
    auto held = children->find(watch->pid);
    if (held != children->end()) {
      reaped = std::move(held->second);
      children->erase(held);
    }
  }
  if (reaped) reaped();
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
  ~GioProcessRunner() override {
    for (const auto& [pid, reaped] : *children_) ::kill(pid, SIGKILL);
  }

  void run(const ProgramLaunch& program, Finished finished) override {
    auto process = launch(program, static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                                 G_SUBPROCESS_FLAGS_STDERR_PIPE));
    if (!process) {
      finished(failure(std::move(process).error()));
      return;
    }
    g_subprocess_communicate_async(*process, nullptr, nullptr, &on_communicated,
                                   new RunJob{std::move(finished)});
  }

  Result<ProcessId> start(const ProgramLaunch& program) override {
    std::vector<const gchar*> argv = argument_vector(program);
    GPid pid = 0;
    GError* error = nullptr;
    // Not reaped by GLib: the child stays ours until the watch below reaps it.
    auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                          G_SPAWN_STDERR_TO_DEV_NULL);
    if (!g_spawn_async_with_pipes_and_fds(program.cwd ? program.cwd->c_str() : nullptr, argv.data(),
                                          nullptr, flags, nullptr, nullptr, -1, -1, -1, nullptr,
                                          nullptr, 0, &pid, nullptr, nullptr, nullptr, &error)) {
      return failure(take_message(error));
    }
    // Called directly: this C library's header declares the wrapper without C linkage.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
      std::string cause =
          std::string("the started program cannot be watched: ") + std::strerror(errno);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return failure(std::move(cause));
    }
    (*children_)[pid] = nullptr;
    GSource* source = g_unix_fd_source_new(pidfd, G_IO_IN);
    g_source_set_callback(source, G_SOURCE_FUNC(&on_child_ended),
                          new ChildWatch{children_, pid, pidfd}, &forget_watch);
    GMainContext* context = g_main_context_ref_thread_default();
    g_source_attach(source, context);
    g_main_context_unref(context);
    g_source_unref(source);
    return pid;
  }

  bool kill(ProcessId pid, std::function<void()> ended) override {
    auto held = children_->find(pid);
    if (held == children_->end() || held->second) return false;  // none, or already killed
    held->second = std::move(ended);
    ::kill(pid, SIGKILL);
    return true;
  }

  void open_uri(const std::string& uri, Done done) override {
    g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, &on_opened,
                                            new OpenJob{std::move(done)});
  }

 private:
  std::shared_ptr<Children> children_ = std::make_shared<Children>();
};

}  // namespace

std::unique_ptr<ProcessRunner> open_process_runner() {
  return std::make_unique<GioProcessRunner>();
}

std::optional<std::string> executable_directory() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < buffer.size()) {
      std::string path(buffer.data(), static_cast<std::size_t>(length));
      auto slash = path.rfind('/');
      if (slash == std::string::npos) return std::nullopt;
      return slash == 0 ? std::string("/") : path.substr(0, slash);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace vantori::framework::facilities
