// The routine's arithmetic, exactly as its statements do it.
#pragma once

#include <cstdint>

// sample_rate x 60 in 32-bit two's-complement arithmetic, wrapping modulo 2^32.
int32_t samples_per_minute_of(int32_t sample_rate);
// samples_per_minute / bpm in 80-bit extended precision, rounded to nearest with ties to even
// through round_to_int64; the low 32 bits. A bpm of 0 gives 0.
int32_t samples_per_beat_of(int32_t samples_per_minute, int16_t bpm);
