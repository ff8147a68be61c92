#include "framework/linux/held_children.h"

#include <glib-unix.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>

#include "framework/linux/child_list.h"
#include "framework/linux/program_spawn.h"
#include "processes/process_identity.h"

namespace vantori::framework::facilities {

// A spawned child not yet reaped: when it started, what to call once it is reaped, and a
// kill's answer when one was asked for.
struct HeldChild {
  std::string start_time;
  ProcessRunner::Ended ended;
  std::function<void()> killed;
};

// The children, and this copy's list of them (none: not kept).
struct Children {
  std::map<ProcessId, HeldChild> held;
  std::optional<ChildList> list;

  // One line per held child; no list when no child is held.
  void write_list() const {
    if (!list) return;
    std::vector<ListedChild> listed;
    for (const auto& [pid, child] : held) {
      // one that ended at once has nothing to be ended later
      if (!child.start_time.empty()) listed.push_back({pid, child.start_time});
    }
    list->keep(listed);
  }
};

namespace {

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
      children->write_list();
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

// In the child before exec: a process group of its own.
void leave_the_process_group(gpointer) { ::setpgid(0, 0); }

}  // namespace

HeldChildren::HeldChildren() : children_(std::make_shared<Children>()) {}

HeldChildren::~HeldChildren() { kill_all(); }

Result<ProcessId> HeldChildren::start(const ProgramLaunch& program, ProcessRunner::Ended ended) {
  // Not reaped by GLib: the child stays ours until the watch below reaps it, so it can be killed
  // by its id with no risk of reaching another process.
  auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                        G_SPAWN_STDERR_TO_DEV_NULL);
  auto started = spawn_with_pidfd(program, flags, &leave_the_process_group);
  if (!started) return failure(std::move(started).error());
  auto [pid, pidfd] = *started;
  children_->held[pid] =
      HeldChild{processes::start_time_of(pid).value_or(""), std::move(ended), nullptr};
  children_->write_list();
  GSource* source = g_unix_fd_source_new(pidfd, G_IO_IN);
  g_source_set_callback(source, G_SOURCE_FUNC(&on_child_ended),
                        new ChildWatch{children_, pid, pidfd}, &forget_watch);
  GMainContext* context = g_main_context_ref_thread_default();
  g_source_attach(source, context);
  g_main_context_unref(context);
  g_source_unref(source);
  return pid;
}

bool HeldChildren::kill(ProcessId pid, std::function<void()> killed) {
  auto held = children_->held.find(pid);
  if (held == children_->held.end() || held->second.killed) return false;  // already killed
  held->second.killed = std::move(killed);
  ::kill(pid, SIGKILL);
  return true;
}

void HeldChildren::kill_all() {
  if (children_->held.empty()) return;
  for (const auto& [pid, child] : children_->held) ::kill(pid, SIGKILL);
  // Killed children of our own are certain to end, so a later start has nothing left to end.
  if (children_->list) children_->list->remove();
}

void HeldChildren::take_over_child_list(const std::string& folder, LeftBehind left_behind) {
  std::set<ProcessId> held;
  for (const auto& [pid, child] : children_->held) held.insert(pid);
  children_->list = ChildList::take_over(folder, left_behind, held);
  children_->write_list();
}

}  // namespace vantori::framework::facilities
