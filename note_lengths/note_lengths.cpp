#include "note_lengths/note_lengths.h"

void note_length_main(void*) {}
