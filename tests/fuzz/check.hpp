#pragma once

// The checks of the fuzz targets: a broken invariant is a crash that both
// libFuzzer and the corpus replay report, with the condition's text.

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                                   \
  do {                                                                                     \
    if (!(cond)) {                                                                         \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);      \
      std::abort();                                                                        \
    }                                                                                      \
  } while (false)
