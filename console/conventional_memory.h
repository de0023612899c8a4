// The conventional memory block: one zero-filled block of 1,114,099 bytes that holds the
// emulated BIOS data area (0x400 to 0x4FF: keyboard buffer and status bytes), the conventional
// text area (from offset 1,280) and the video window of the start-up text pages (from 0xB8000).
#pragma once

#include <cstddef>
#include <cstdint>

namespace console {

inline constexpr std::size_t conventional_memory_size = 1114099;
inline constexpr std::size_t video_window_offset = 0xB8000;
inline constexpr std::size_t conventional_text_area_offset = 1280;

// The block's first byte. The block is allocated once and lives until the process ends.
uint8_t* conventional_memory();

// Zeroes the whole block: the start-up does it before it makes the fixed texts in the block and
// before the keyboard buffer is set empty; tests do it between cases.
void clear_conventional_memory();

}  // namespace console
