// The shell facility's processes on GIO's GSubprocess: no shell, the argument vector as given,
// standard input from /dev/null, no descriptor of the client leaked into the child. GLib reaps
// every child on its worker thread and reports on the main context of the calling thread, so
// nothing here blocks the main loop.

#include <gio/gio.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/facilities/shell.h"

namespace vantori::framework::facilities {
namespace {

using Children = std::map<long long, GSubprocess*>;  // each holds one reference

std::string take_message(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

GSubprocess* launch(const ProgramLaunch& launch, GSubprocessFlags flags, std::string& failure) {
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(flags);
  if (launch.cwd) g_subprocess_launcher_set_cwd(launcher, launch.cwd->c_str());
  std::vector<const gchar*> argv;
  argv.push_back(launch.program.c_str());
  for (const auto& arg : launch.args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
  g_object_unref(launcher);
  if (process == nullptr) failure = take_message(error);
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
    job->finished(take_message(error));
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

// Lets go of a spawned child once it has ended by itself.
struct ChildWatch {
  std::weak_ptr<Children> children;
  long long pid;
  GSubprocess* process;  // a reference of its own
};

void on_child_ended(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ChildWatch> watch(static_cast<ChildWatch*>(data));
  g_subprocess_wait_finish(watch->process, result, nullptr);
  if (auto children = watch->children.lock()) {
    auto held = children->find(watch->pid);
    if (held != children->end() && held->second == watch->process) {
      g_object_unref(held->second);
      children->erase(held);
    }
  }
  g_object_unref(watch->process);
}

struct KillJob {
  std::function<void()> ended;
  GSubprocess* process;  // the reference the children map held
};

void on_killed(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<KillJob> job(static_cast<KillJob*>(data));
  g_subprocess_wait_finish(job->process, result, nullptr);
  g_object_unref(job->process);
  job->ended();
}

struct OpenJob {
  ProcessRunner::Done done;
};

void on_opened(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<OpenJob> job(static_cast<OpenJob*>(data));
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    job->done(std::nullopt);
  } else {
    job->done(take_message(error));
  }
}

class GioProcessRunner final : public ProcessRunner {
 public:
  // The children go with the runner, so an app that is torn down leaves none behind.
  ~GioProcessRunner() override {
    for (auto& [pid, process] : *children_) {
      g_subprocess_force_exit(process);
      g_object_unref(process);
    }
  }

  void run(const ProgramLaunch& program, Finished finished) override {
    std::string failure;
    GSubprocess* process = launch(program,
                                  static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                                G_SUBPROCESS_FLAGS_STDERR_PIPE),
                                  failure);
    if (process == nullptr) {
      finished(failure);
      return;
    }
    g_subprocess_communicate_async(process, nullptr, nullptr, &on_communicated,
                                   new RunJob{std::move(finished)});
  }

  std::variant<int, std::string> start(const ProgramLaunch& program) override {
    std::string failure;
    GSubprocess* process = launch(program,
                                  static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                                G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                                  failure);
    if (process == nullptr) return failure;
    int pid = std::stoi(g_subprocess_get_identifier(process));
    (*children_)[pid] = process;
    g_subprocess_wait_async(process, nullptr, &on_child_ended,
                            new ChildWatch{children_, pid, G_SUBPROCESS(g_object_ref(process))});
    return pid;
  }

  bool kill(long long pid, std::function<void()> ended) override {
    auto held = children_->find(pid);
    if (held == children_->end()) return false;
    GSubprocess* process = held->second;
    children_->erase(held);
    g_subprocess_force_exit(process);
    g_subprocess_wait_async(process, nullptr, &on_killed, new KillJob{std::move(ended), process});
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
