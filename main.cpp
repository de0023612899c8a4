// The process entry: the console runtime with the note-length routine on its program thread.
#include <X11/Xlib.h>

#include "console/startup.h"
#include "note_lengths/note_lengths.h"

int main(int argc, char** argv) {
  // Several threads talk to the X server (the window, the key watch, message boxes, the key
  // states), so Xlib must lock its connections before any of them is opened.
  XInitThreads();
  console::set_program_routine(note_length_main);
  return console::runtime_main(argc, argv);
}
