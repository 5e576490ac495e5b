// For fuzz targets whose library writes lines to standard output: those lines would drown
// the fuzzer's own output and slow every run down, so standard output goes to /dev/null
// before the first input. Include it in exactly one source file of the target.
#pragma once

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}
