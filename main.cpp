// The process entry: the console runtime with the note-length routine on its program thread.
#include <X11/Xlib.h>

#include "console/startup.h"
#include "note_lengths/note_lengths.h"
#include "platform/x11_util.h"

int main(int argc, char** argv) {
  // Several threads talk to the X server (the window, the window watch, message boxes, the key
  // states), so Xlib must lock its connections before any of them is opened, and an X error or a
  // lost server must end the process the same way whichever of them meets it first.
  XInitThreads();
  platform::x11::install_error_handlers();
  console::set_program_routine(note_length_main);
  return console::runtime_main(argc, argv);
}
