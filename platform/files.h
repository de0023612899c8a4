// Files and folders: the running executable's path, the working directory, and opening a file
// that another program left without ever waiting.
//
// Every function may be called from any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

// Whether the process has no file descriptor left: then a display, a driver or a file could not be
// opened for that reason, whatever the library that failed says.
bool out_of_file_descriptors();

// Full path name of the running executable ("" when it cannot be found).
std::string executable_path();

// Makes path the working directory; false on failure.
bool change_directory(const char* path);

// Opens an existing regular file for binary reading without ever waiting. The name is looked up
// before anything is opened: a symbolic link is followed (a link to a regular file opens that
// file, a link whose target is missing is a missing file), and a name that is not a regular file
// (a directory, a FIFO, a socket, a device) is refused unopened, so that no FIFO waits for a
// writer and no device is touched. The open itself does not wait either, and the opened file is
// checked once more in case the name was replaced in between. Returns the file, with its size in
// *size, or null with *error_number set to the errno value of the failure or to
// not_a_regular_file.
inline constexpr int not_a_regular_file = -1;
std::FILE* open_regular_file(const char* name, uint64_t* size, int* error_number);

// Reads the working directory the way the console expects it: with size 0 or too small a buffer,
// returns the length needed including the terminator; otherwise copies the name with its
// terminator and returns the length without it. Returns 0 on failure.
uint32_t read_current_directory(char* buffer, uint32_t size);

}  // namespace platform
