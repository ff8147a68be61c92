// Runs a program, says "exit N" with the code it ended with (or "signal N"), and then stays until
// it is killed, as a copy of the client stays after its sysproxy has ended.
//   run_then_stay PROGRAM [ARG...]
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return 1;
  if (WIFEXITED(status)) {
    printf("exit %d\n", WEXITSTATUS(status));
  } else {
    printf("signal %d\n", WTERMSIG(status));
  }
  if (fflush(stdout) != 0) return 1;
  for (;;) pause();
}
