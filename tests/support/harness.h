// A headless console for tests: the start-up state without a window, the routine on its own
// program thread, keys injected as the window layer would, and the page read back as text.
#pragma once

namespace harness {

void start_console();

}  // namespace harness
