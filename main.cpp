// The process entry: the console runtime with the note-length routine on its program thread.
#include "console/startup.h"
#include "note_lengths/note_lengths.h"
#include "platform/process.h"
#include "platform/window.h"

int main(int argc, char** argv) {
  // Before anything can write to a closed pipe, throw, or load the OpenGL driver.
  platform::prepare_process();
  // Several threads talk to the X server (the window, message boxes, the key states), so the
  // window system is prepared for that before any of them exists, and a lost server ends the
  // process the same way whichever of them notices it first.
  platform::prepare_window_system();
  console::set_program_routine(note_length_main);
  console::runtime_main(argc, argv);
}
