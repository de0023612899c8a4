// The note-length routine: reads a sample rate and a tempo and prints nine note and measure
// lengths in samples.
#pragma once

#include <cstdint>

namespace console {
struct text_value;
}

// Runs once on the program thread and never returns: its last statement is the end operation.
void note_length_main(void* unused);

// Where the routine keeps its variables: null until its first entry, then storage from the
// static-variable arena (and a permanent text for key_text) for the rest of the process.
struct note_length_variables {
  int32_t* sample_rate;
  int16_t* bpm;
  int32_t* samples_per_minute;
  int32_t* samples_per_beat;
  console::text_value* key_text;
};
// Read them only while the routine is not running or once its thread has parked.
note_length_variables note_length_variables_now();
