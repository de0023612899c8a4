// The routine's arithmetic: the wrapping multiplication and the extended-precision division.
#include "note_lengths/note_arithmetic.h"

#include "console/console.h"

int32_t samples_per_minute_of(int32_t sample_rate) {
  // Unsigned arithmetic wraps by definition; the conversion back keeps the low 32 bits.
  return static_cast<int32_t>(static_cast<uint32_t>(sample_rate) * 60u);
}

int32_t samples_per_beat_of(int32_t samples_per_minute, int16_t bpm) {
  // Both operands are exact in extended precision. A bpm of 0 gives an infinity or a NaN, which
  // round_to_int64 turns into 0x8000000000000000, whose low 32 bits are 0.
  long double quotient = static_cast<long double>(samples_per_minute) / static_cast<long double>(bpm);
  return static_cast<int32_t>(
      static_cast<uint32_t>(static_cast<uint64_t>(console::round_to_int64(quotient))));
}
