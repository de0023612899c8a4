// The note-length routine: reads a sample rate and a tempo and prints nine note and measure
// lengths in samples.
#pragma once

// Runs once on the program thread and never returns: its last statement is the end operation.
void note_length_main(void* unused);
