#include "note_lengths/note_arithmetic.h"

int32_t samples_per_minute_of(int32_t sample_rate) { return sample_rate; }
int32_t samples_per_beat_of(int32_t, int16_t) { return 0; }
