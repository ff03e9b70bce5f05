// A broken invariant is a finding: say which one, then stop the way a
// crash stops, so that the fuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace visagen::fuzz {

inline void check(bool holds, const char* what) {
  if (!holds) {
    (void)std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace visagen::fuzz
