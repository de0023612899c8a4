// Linux look-ups of the executable and the working directory, and the open of a regular file that
// refuses FIFOs, sockets and devices before and after the open.
#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool out_of_file_descriptors() {
  const int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (probe >= 0) {
    close(probe);
    return false;
  }
  return errno == EMFILE || errno == ENFILE;
}

std::string executable_path() {
  std::string path(256, '\0');
  for (;;) {
    ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return "";
    if (static_cast<std::size_t>(length) < path.size()) {
      path.resize(static_cast<std::size_t>(length));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

bool change_directory(const char* path) { return path != nullptr && chdir(path) == 0; }

std::FILE* open_regular_file(const char* name, uint64_t* size, int* error_number) {
  struct stat named {};
  if (stat(name, &named) != 0) {
    *error_number = errno;
    return nullptr;
  }
  if (!S_ISREG(named.st_mode)) {
    *error_number = not_a_regular_file;
    return nullptr;
  }
  // Without O_NONBLOCK a FIFO put in the file's place since the look-up would hold the open until
  // a writer came.
  const int descriptor = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) {
    *error_number = errno;
    return nullptr;
  }
  struct stat opened {};
  if (fstat(descriptor, &opened) != 0) {
    *error_number = errno;
    close(descriptor);
    return nullptr;
  }
  if (!S_ISREG(opened.st_mode)) {
    *error_number = not_a_regular_file;
    close(descriptor);
    return nullptr;
  }
  // Reads of a regular file never wait for another program; the flag was for the open alone.
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags != -1) fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = fdopen(descriptor, "rb");
  if (file == nullptr) {
    *error_number = errno;
    close(descriptor);
    return nullptr;
  }
  *size = static_cast<uint64_t>(opened.st_size);
  return file;
}

uint32_t read_current_directory(char* buffer, uint32_t size) {
  char* name = getcwd(nullptr, 0);
  if (name == nullptr) return 0;
  std::size_t length = std::strlen(name);
  uint32_t result = 0;
  if (length + 1 > UINT32_MAX) {
    result = 0;
  } else if (buffer == nullptr || size < length + 1) {
    result = static_cast<uint32_t>(length + 1);
  } else {
    std::memcpy(buffer, name, length + 1);
    result = static_cast<uint32_t>(length);
  }
  std::free(name);
  return result;
}

}  // namespace platform
