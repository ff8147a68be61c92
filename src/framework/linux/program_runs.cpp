#include "framework/linux/program_runs.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>

#include "framework/linux/program_spawn.h"
#include "processes/process_end.h"

namespace vantori::framework::facilities {
namespace {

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

}  // namespace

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
    int pidfd = identifier ? processes::open_pidfd(std::atoi(identifier)) : -1;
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
    for (const auto& [process, pidfd] : pidfds_) processes::wait_for_end(pidfd, deadline);
  }

 private:
  std::map<GSubprocess*, int> pidfds_;
};

namespace {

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

}  // namespace

ProgramRuns::ProgramRuns() : running_(std::make_shared<RunningPrograms>()) {}

ProgramRuns::~ProgramRuns() = default;

void ProgramRuns::run(const ProgramLaunch& program, ProcessRunner::Finished finished) {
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

void ProgramRuns::kill_all_and_wait(std::chrono::milliseconds patience) {
  running_->kill_all_and_wait(patience);
}

Result<ChildEnd> run_and_wait(const ProgramLaunch& program, std::chrono::milliseconds limit) {
  // The caller's output: what the program says about a failure shows where the client's does.
  auto started = spawn_with_pidfd(program, G_SPAWN_DO_NOT_REAP_CHILD, nullptr);
  if (!started) return failure(std::move(started).error());
  auto [pid, pidfd] = *started;
  if (!processes::wait_for_end(pidfd, std::chrono::steady_clock::now() + limit)) {
    ::kill(pid, SIGKILL);
  }
  ::close(pidfd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return end_of(status);
}

}  // namespace vantori::framework::facilities
