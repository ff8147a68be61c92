// Gives itself the kernel process name NAME, as any program may, says "renamed" and then sleeps
// until it is killed. With "hidden" it also makes itself not dumpable, which hides its
// executable (/proc/PID/exe) from every other process of its user that lacks privileges.
//   rename_self NAME [hidden]
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && strcmp(argv[2], "hidden") != 0)) return 2;
  if (argc == 3 && prctl(PR_SET_DUMPABLE, 0) != 0) return 1;
  if (prctl(PR_SET_NAME, argv[1]) != 0) return 1;
  if (puts("renamed") == EOF || fflush(stdout) != 0) return 1;
  for (;;) pause();
}
