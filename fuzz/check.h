#pragma once
// A property of a fuzz target: when it does not hold, the input is reported
// as a crash, so libFuzzer keeps it and the run fails.
#include <cstdio>
#include <cstdlib>

#define FUZZ_REQUIRE(cond)                                                              \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      std::fprintf(stderr, "property failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)
