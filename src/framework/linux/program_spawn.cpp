/*
 * Gives the runner's parts a common way to start a program. argument_vector borrows a launch's
 * strings into a NULL-terminated argv. spawn_with_pidfd starts the child through GLib and opens a
 * pidfd on it while it is still unreaped, and end_of turns the status a later waitpid gives into a
 * ChildEnd.
 */
#include "framework/linux/program_spawn.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "processes/process_end.h"

namespace vantori::framework::facilities {

std::vector<const gchar*> argument_vector(const ProgramLaunch& launch) {
  std::vector<const gchar*> argv;
  // The program's string is both the executable and argv[0]; the pointers stay valid only while
  // `launch` is unchanged.
  argv.push_back(launch.program.c_str());
  for (const auto& arg : launch.args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  return argv;
}

std::string take_message(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

ChildEnd end_of(int status) {
  ChildEnd end;
  // A status that shows neither an exit nor a killing signal leaves both code and signal unset.
  if (WIFEXITED(status)) {
    end.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
  }
  return end;
}

Result<std::pair<GPid, int>> spawn_with_pidfd(const ProgramLaunch& program, GSpawnFlags flags,
                                              GSpawnChildSetupFunc setup) {
  std::vector<const gchar*> argv = argument_vector(program);
  GPid pid = 0;
  GError* error = nullptr;
  // No environment is given, so the child inherits this process's. Passing -1 for the three
  // standard fds leaves them as the flags decide.
  if (!g_spawn_async_with_pipes_and_fds(program.cwd ? program.cwd->c_str() : nullptr, argv.data(),
                                        nullptr, flags, setup, nullptr, -1, -1, -1, nullptr,
                                        nullptr, 0, &pid, nullptr, nullptr, nullptr, &error)) {
    return failure(take_message(error));
  }
  // Not reaped yet, so the pidfd is this child's.
  int pidfd = processes::open_pidfd(pid);
  // When no pidfd can be had, the cause is captured from errno before kill and waitpid can change
  // it. The child is then killed and reaped, so it is neither left running unwatched nor left as a
  // zombie.
  if (pidfd < 0) {
    std::string cause =
        std::string("the started program cannot be watched: ") + std::strerror(errno);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return failure(std::move(cause));
  }
  return std::pair{pid, pidfd};
}

}  // namespace vantori::framework::facilities
