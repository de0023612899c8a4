// What the window layer tells the message boxes (platform/message_box.cpp) about the X server and
// the program's window.
#pragma once

namespace platform {

// The program's window was made: open boxes tie themselves to it at once (they sleep until
// something happens to them). Any thread.
void wake_message_boxes();

// Looks once whether the X server named by DISPLAY can be reached, so that a box that later finds
// no server knows that the server went away rather than that there never was one. Initial thread,
// at the start.
void note_display_at_start();

// Whether note_display_at_start reached the X server. Any thread.
bool display_reached_at_start();

}  // namespace platform
