#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {

void prepare_console() {}

void fail(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

}  // namespace fuzz
