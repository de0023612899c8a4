#include "console/startup.h"
#include "note_lengths/note_lengths.h"

int main(int argc, char** argv) {
  console::set_program_routine(note_length_main);
  return console::runtime_main(argc, argv);
}
