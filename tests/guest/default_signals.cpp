// kelvox-guest-default-signals COMMAND [ARGUMENTS...]: runs the command with
// SIGINT and SIGQUIT at their default action, as a terminal's foreground job
// has them. The guest's shell has no job control, so it starts background
// jobs with both ignored, and the tool rightly keeps a signal ignored on entry.
#include <signal.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kelvox-guest-default-signals COMMAND [ARGUMENTS...]\n");
    return 64;
  }
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGQUIT, SIG_DFL);
  ::execvp(argv[1], argv + 1);
  std::perror(argv[1]);
  return 127;
}
