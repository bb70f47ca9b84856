// A process of its own that holds a unit's lock, for the tests that need a
// second holder: unit_lock_holder LOCK_DIRECTORY NODE [USB_PORT]. Says
// "held" and keeps the lock until its standard input ends; says
// "refused: WHY" and exits 75 when it cannot have it.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "hid/unit_lock.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: unit_lock_holder LOCK_DIRECTORY NODE [USB_PORT]\n");
    return 64;
  }
  UnitLock lock;
  UnitLockRefusal refusal;
  if (!UnitLock::Take(argv[1], argv[2], argc == 4 ? argv[3] : "", lock, refusal)) {
    std::printf("refused: %s\n", refusal.Describe().c_str());
    return 75;
  }
  std::printf("held\n");
  std::fflush(stdout);
  char byte = 0;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}
