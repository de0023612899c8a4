// Linux preparation and ending of the process, and the room the OpenGL driver's threads would
// need, read from the process's limits and /proc.
#include "platform/process.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <string>

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace platform {

namespace {

std::mutex end_hook_mutex;
std::function<void(int)> end_hook;
std::atomic<bool> end_hook_set{false};

// The threads the program starts beside the initial one (program, timer, housekeeping), and room
// for two more (a sanitizer's own thread, a helper a library starts).
constexpr int64_t program_threads = 3;
constexpr int64_t spare_threads = 2;
// The software driver's threads: two per processor (rasteriser and compute pool) and its cache.
int64_t driver_thread_count(int64_t processors) { return 2 * std::max<int64_t>(processors, 1) + 1; }
// The address space the program takes with the driver drawing on the calling thread (its libraries,
// the frames, the arenas of the program's own threads), with a margin: about 0.6 GB is in use.
constexpr int64_t single_threaded_address_space = int64_t{1} << 30;
// What each driver thread may reserve beside its stack: a memory arena of the C library's.
constexpr int64_t thread_arena_bytes = int64_t{64} << 20;

int64_t limit_value(rlim_t value) {
  return value == RLIM_INFINITY || value > static_cast<rlim_t>(INT64_MAX) ? -1 : static_cast<int64_t>(value);
}

// The tasks (threads) whose real user is the user, from /proc: what the process limit counts.
int64_t tasks_of_user(uid_t user) {
  DIR* processes = opendir("/proc");
  if (!processes) return 0;
  int64_t count = 0;
  while (const dirent* entry = readdir(processes)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
    bool theirs = false;
    int64_t threads = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Uid:", 0) == 0) theirs = std::strtoul(line.c_str() + 4, nullptr, 10) == user;
      if (line.rfind("Threads:", 0) == 0) threads = std::strtoll(line.c_str() + 8, nullptr, 10);
    }
    if (theirs) count += threads;
  }
  closedir(processes);
  return count;
}

// Every thread of the system, from /proc/loadavg ("0.20 0.31 0.29 2/345 6789"), or -1.
int64_t threads_of_system() {
  std::ifstream loadavg("/proc/loadavg");
  std::string averages[3], counts;
  if (!(loadavg >> averages[0] >> averages[1] >> averages[2] >> counts)) return -1;
  const size_t slash = counts.find('/');
  return slash == std::string::npos ? -1 : std::strtoll(counts.c_str() + slash + 1, nullptr, 10);
}

[[noreturn]] void end_on_uncaught_exception() {
  end_with_line("an exception that nothing caught ended the program (memory may have run out in a library)");
}

}  // namespace

bool driver_threads_fit(const driver_room& room) {
  const int64_t driver_threads = driver_thread_count(room.processors);
  if (room.process_limit >= 0 && room.process_limit_applies &&
      room.user_tasks + program_threads + spare_threads + driver_threads > room.process_limit) {
    return false;
  }
  if (room.address_space_limit >= 0 &&
      room.address_space_limit <
          single_threaded_address_space + driver_threads * (room.thread_stack_bytes + thread_arena_bytes)) {
    return false;
  }
  return true;
}

driver_room current_driver_room() {
  driver_room room;
  rlimit limit{};
  if (getrlimit(RLIMIT_NPROC, &limit) == 0) room.process_limit = limit_value(limit.rlim_cur);
  // The kernel holds root's processes to no limit.
  room.process_limit_applies = getuid() != 0;
  if (getrlimit(RLIMIT_AS, &limit) == 0) room.address_space_limit = limit_value(limit.rlim_cur);
  room.processors = std::max<int64_t>(1, sysconf(_SC_NPROCESSORS_ONLN));
  pthread_attr_t attributes;
  if (pthread_getattr_default_np(&attributes) == 0) {
    size_t stack = 0;
    if (pthread_attr_getstacksize(&attributes, &stack) == 0 && stack > 0) {
      room.thread_stack_bytes = static_cast<int64_t>(stack);
    }
    pthread_attr_destroy(&attributes);
  }
  if (room.process_limit >= 0 && room.process_limit_applies) {
    // All the system's threads are at least the user's: when even they leave room (the usual
    // case, a limit in the tens of thousands), the user's own are not counted through /proc,
    // which reads a file per process at every start.
    room.user_tasks = threads_of_system();
    if (room.user_tasks < 0 || !driver_threads_fit(room)) room.user_tasks = tasks_of_user(getuid());
  }
  return room;
}

void prepare_process() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  std::set_terminate(end_on_uncaught_exception);
  // Read when the driver loads, which is later, when the window library asks for a display mode;
  // no other thread exists yet to read the environment meanwhile.
  if (std::getenv("LP_NUM_THREADS") == nullptr && !driver_threads_fit(current_driver_room())) {
    setenv("LP_NUM_THREADS", "0", 0);
  }
}

void end_process(int status) {
  std::function<void(int)> hook;
  {
    std::lock_guard<std::mutex> guard(end_hook_mutex);
    hook = end_hook;
  }
  if (hook) hook(status);
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

void set_end_process_hook(std::function<void(int)> hook) {
  std::lock_guard<std::mutex> guard(end_hook_mutex);
  end_hook_set = static_cast<bool>(hook);
  end_hook = std::move(hook);
}

void end_with_line(const char* format, ...) {
  // Made in place and written with one call, so that lines of threads ending at once do not mix.
  char line[512];
  int length = std::snprintf(line, sizeof line, "%s: ", program_name);
  va_list arguments;
  va_start(arguments, format);
  const int text_length =
      std::vsnprintf(line + length, sizeof line - static_cast<size_t>(length) - 1, format, arguments);
  va_end(arguments);
  if (text_length > 0) length += std::min(text_length, static_cast<int>(sizeof line) - length - 2);
  line[length++] = '\n';
  const ssize_t written = write(STDERR_FILENO, line, static_cast<size_t>(length));
  static_cast<void>(written);
  // Only tests set a hook; the process takes the lock that guards it only then.
  if (end_hook_set.load()) end_process(1);
  _exit(1);
}

}  // namespace platform
