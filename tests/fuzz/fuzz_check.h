#pragma once
#include <cstdio>
#include <cstdlib>

// A broken invariant stops the run at once with its text, so that libFuzzer
// keeps the input and the normal suite's replay fails loudly.
#define FUZZ_CHECK(condition, what)                                                                       \
  do {                                                                                                    \
    if (!(condition)) {                                                                                   \
      std::fprintf(stderr, "invariant broken at %s:%d: %s (%s)\n", __FILE__, __LINE__, what, #condition); \
      std::abort();                                                                                       \
    }                                                                                                     \
  } while (false)
