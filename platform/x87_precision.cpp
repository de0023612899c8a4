// The x87 control word set by hand on x86 processors; nothing to do on others.
#include "platform/x87_precision.h"

#include <cstdint>

namespace platform {

void set_extended_precision() {
#if defined(__x86_64__) || defined(__i386__)
  // Bits 8 and 9 of the control word are the precision control; 11 selects the 64-bit mantissa.
  uint16_t control = 0;
  asm volatile("fnstcw %0" : "=m"(control));
  control = static_cast<uint16_t>(control | 0x0300);
  asm volatile("fldcw %0" : : "m"(control));
#endif
}

}  // namespace platform
