#include "support/harness.h"

namespace harness {

void start_console() {}

}  // namespace harness
