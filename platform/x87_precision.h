// The x87 unit's precision control, so that its arithmetic keeps a 64-bit mantissa.
#pragma once

namespace platform {

// Gives the calling thread's x87 unit a 64-bit mantissa (precision control 11), keeping the
// rounding mode and exception masks. Affects the calling thread only.
void set_extended_precision();

}  // namespace platform
