// The property check of the fuzz targets: a failed check names its file and
// line and aborts, which libFuzzer and the corpus replay report as a crash
// on the input at hand.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace vextor::fuzz {

[[noreturn]] inline void CheckFailed(const char* AFile, int ALine) {
  std::fprintf(stderr, "%s:%d: check failed\n", AFile, ALine);
  std::abort();
}

}  // namespace vextor::fuzz

#define FUZZ_CHECK(ACondition)                                          \
  do {                                                                  \
    if (!(ACondition)) ::vextor::fuzz::CheckFailed(__FILE__, __LINE__); \
  } while (false)
