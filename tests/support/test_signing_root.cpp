// The signing folder of the tests' own builds of the tools: each test lays
// out a machine of its own and names it in KELVOX_TEST_SIGNING_DIR. Only
// executables the tests build link this; the installed ones have theirs
// fixed (app/signing_root.cpp).
#include <cstdlib>

#include "app/signing_root.h"

const char* SigningConfigDir() {
  const char* dir = std::getenv("KELVOX_TEST_SIGNING_DIR");
  return dir != nullptr ? dir : "/nonexistent/kelvox-test-signing";
}
