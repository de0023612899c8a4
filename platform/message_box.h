// Message boxes: a question or a notice that blocks only the calling thread, the hook through
// which tests answer them, and what the window layer tells them about the X server and the
// program's window.
//
// Every function may be called from any thread unless its comment says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// Message boxes. A box blocks only the calling thread. Without an X display the title and text
// go to standard error and the default answer (OK, or Yes) is returned.
enum class box_buttons { ok, yes_no };
enum class box_result { ok, yes, no, failed };
box_result message_box(const std::string& title, const std::string& text, box_buttons buttons);
// The same for texts that are at hand as C strings. It never throws: when memory has run out even
// for the texts, they go to standard error and the default answer comes back.
box_result message_box(const char* title, const char* text, box_buttons buttons) noexcept;
// Closes every open message box and makes later ones return at once, all with
// box_result::failed: the process is ending (the shutdown calls it, so that a thread waiting for
// an answer can stop). Any thread.
void close_message_boxes();
// Replaces the box by a function (tests see what would be shown and answer it). An empty
// function restores the real box.
void set_message_box_hook(
    std::function<box_result(const std::string&, const std::string&, box_buttons)> hook);
// Glyphs for message boxes when the X server has no core font: 256 glyphs of 16 rows, one byte
// per row with bit 7 leftmost. The table must live as long as the process.
void set_message_box_glyphs(const uint8_t* rows_8x16);

// What the window layer (platform/window.cpp) tells the boxes about the X server and the
// program's window.
//
// The program's window was made: open boxes tie themselves to it at once (they sleep until
// something happens to them). Any thread.
void wake_message_boxes();

}  // namespace platform
