#pragma once

// What the shell facility's tests share: an app over the fake platform with the manifest's real
// grants and a shell of its own, page calls through the bridge, and waiting on GLib's main
// context, where the facility's processes report.

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "files/owner_files.h"
#include "framework/facilities/shell.h"
#include "manifest/app_context.h"
#include "support/fake_app.h"
#include "support/read_file.h"
#include "support/scoped_env.h"
#include "support/sleeper.h"

namespace vantori::testing {

// A fresh directory, removed with everything in it when the object goes.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantori-shell-XXXXXX");
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchDirectory() { std::filesystem::remove_all(path_); }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  // Writes an executable shell script named `name` with the body.
  void script(const std::string& name, const std::string& body) const {
    std::ofstream(file(name)) << "#!/bin/sh\n" << body << "\n";
    ::chmod(file(name).c_str(), 0755);
  }

 private:
  std::string path_;
};

// An app with the manifest's grants whose only facility is the given shell.
inline std::unique_ptr<framework::App> shell_app(
    std::unique_ptr<framework::facilities::Shell> shell) {
  framework::AppParts parts;
  parts.facilities.push_back(std::move(shell));
  return fake_app(std::move(parts), manifest::build_app_context());
}

// An app whose only facility is a shell over a runner that the test reaches too, as the client's
// own care for the desktop does.
struct ShellApp {
  std::shared_ptr<framework::facilities::ProcessRunner> runner =
      framework::facilities::open_process_runner();
  std::unique_ptr<framework::App> app;
};

inline ShellApp shell_app_sharing_runner(const std::string& program_directory) {
  ShellApp made;
  made.app =
      shell_app(std::make_unique<framework::facilities::Shell>(program_directory, made.runner));
  return made;
}

// Deals with the child lists in the app's state folder through the runner, as the client's start
// does; whether the folder could be opened.
inline bool take_over_children(const framework::App& app,
                               framework::facilities::ProcessRunner& runner,
                               framework::facilities::LeftBehind left_behind) {
  auto folder = files::open_state_folder(app.context().config.identifier);
  if (!folder) return false;
  runner.take_over_child_list(*folder, left_behind);
  return true;
}

// Runs GLib's main context until the answer is in; a test that would hang fails instead.
inline Answer wait_for(const AnswerRecord& record, int seconds = 20) {
  bool late = false;
  guint timer = g_timeout_add_seconds(
      seconds,
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &late);
  while (!record.now().answered && !late) g_main_context_iteration(nullptr, TRUE);
  if (late) return {true, false, "the test gave up waiting for an answer"};
  g_source_remove(timer);
  return record.now();
}

// Sends one page call from the app's own page and waits for its answer.
inline Answer page_call(framework::App& app, const std::string& cmd, framework::Json args,
                        const framework::CallSource& source = kOwnPage) {
  framework::Json message = {{"cmd", cmd}, {"args", std::move(args)}, {"key", app.bridge().key()}};
  auto [reply, record] = recorded_reply();
  app.receive_message(source, message.dump(), reply);
  return wait_for(*record);
}

// Keeps GLib's main context turning until the condition holds or the time is up.
template <class Condition>
bool turn_until(Condition condition, int seconds = 20) {
  gint64 end = g_get_monotonic_time() + gint64{seconds} * G_USEC_PER_SEC;
  while (!condition()) {
    if (g_get_monotonic_time() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return true;
}

// The process's state letter from /proc ('Z' for a zombie); nothing once it is gone entirely.
inline std::optional<char> process_state(long long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return std::nullopt;
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  return text[close + 2];
}

// Whether the process has ended: gone, or a zombie that waits to be reaped.
inline bool has_ended(long long pid) {
  auto state = process_state(pid);
  return !state || *state == 'Z';
}

// The state folder of a test's own: XDG_STATE_HOME for as long as the object lives.
class StateHome {
 public:
  std::string file(const std::string& name) const { return folder() + "/" + name; }
  // The names in the application's state folder.
  std::set<std::string> names() const {
    std::set<std::string> found;
    if (!std::filesystem::exists(folder())) return found;
    for (const auto& entry : std::filesystem::directory_iterator(folder())) {
      found.insert(entry.path().filename());
    }
    return found;
  }
  // The one name in the folder that begins with `prefix`; empty when there is none or more.
  std::string only_name_beginning(const std::string& prefix) const {
    std::string only;
    for (const std::string& name : names()) {
      if (!name.starts_with(prefix)) continue;
      if (!only.empty()) return {};
      only = name;
    }
    return only;
  }
  std::string folder() const { return folder_.path() + "/com.zq.vantor"; }

 private:
  ScratchDirectory folder_;
  ScopedEnv variable_{"XDG_STATE_HOME", folder_.path()};
};

// Field 22 of /proc/PID/stat: when the process started, in clock ticks since boot.
inline std::string start_time_of(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int number = 3; number <= 22; ++number) fields >> field;
  return field;
}

}  // namespace vantori::testing
