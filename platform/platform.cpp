// Linux stand-ins for sleeping, waiting and waking, threads, ending the process, directories,
// opening a file without waiting, the clock and the x87 precision control. Message boxes and key
// states live in files of their own.
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::mutex end_hook_mutex;
std::function<void(int)> end_hook;
std::atomic<bool> end_hook_set{false};

const std::chrono::steady_clock::time_point process_start = std::chrono::steady_clock::now();

// Sleeps until now + nanoseconds on the monotonic clock, going on after signals.
void sleep_nanoseconds(int64_t nanoseconds) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  int64_t total = deadline.tv_nsec + nanoseconds;
  deadline.tv_sec += static_cast<time_t>(total / 1000000000);
  deadline.tv_nsec = static_cast<long>(total % 1000000000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace

namespace {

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
  if (room.process_limit >= 0 && room.process_limit_applies) room.user_tasks = tasks_of_user(getuid());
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

void sleep_ms(uint32_t ms) {
  // A zero sleep must still leave the processor to others: the key read takes one before it looks
  // at the buffer after a key, and a mere yield would let a stream of keys keep a core busy
  // whenever nothing else wants to run.
  constexpr int64_t zero_sleep_ns = 1000000;
  sleep_nanoseconds(ms == 0 ? zero_sleep_ns : int64_t{ms} * 1000000);
}

uint64_t wake_signal::generation() {
  std::lock_guard<std::mutex> guard(mutex_);
  return generation_;
}

void wake_signal::notify() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ++generation_;
  }
  notified_.notify_all();
}

void wake_signal::wait(uint32_t ms, uint64_t generation) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto notified = [this, generation] { return generation_ != generation; };
  if (ms == wait_forever) {
    notified_.wait(lock, notified);
  } else {
    notified_.wait_for(lock, std::chrono::milliseconds(ms), notified);
  }
}

namespace {

// Never destroyed: threads may still wait on it while the process ends.
wake_signal& input_arrival() {
  static wake_signal* signal = new wake_signal;
  return *signal;
}

// The housekeeping thread's wake-ups: an event counter that poll() watches beside the X server's
// connection. pending is set by the first wake-up after a wait and cleared by the wait, so that a
// burst of wake-ups (a page written byte by byte) writes to the descriptor once.
struct housekeeping_waker {
  int descriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::atomic<bool> pending{false};
};

housekeeping_waker& housekeeping_wake() {
  static housekeeping_waker* waker = new housekeeping_waker;
  return *waker;
}

// Without an event counter (the process is out of descriptors) the housekeeping thread looks
// again at least this often, so that nothing it serves is left waiting for long.
constexpr uint32_t waker_missing_wait_ms = 16;

}  // namespace

uint64_t input_generation() { return input_arrival().generation(); }

void notify_input_arrival() { input_arrival().notify(); }

void sleep_until_input(uint32_t ms, uint64_t generation) { input_arrival().wait(ms, generation); }

void wake_housekeeping() {
  housekeeping_waker& waker = housekeeping_wake();
  if (waker.pending.exchange(true) || waker.descriptor < 0) return;
  const uint64_t one = 1;
  // The counter cannot overflow here: only the first wake-up after a wait writes.
  while (write(waker.descriptor, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void wait_for_housekeeping(uint32_t ms) {
  housekeeping_waker& waker = housekeeping_wake();
  if (waker.descriptor < 0 && ms > waker_missing_wait_ms) ms = waker_missing_wait_ms;
  pollfd watched[2] = {{waker.descriptor, POLLIN, 0}, {key_state_change_descriptor(), POLLIN, 0}};
  const int timeout = ms == wait_forever ? -1 : static_cast<int>(std::min<uint32_t>(ms, INT32_MAX));
  // An interrupted wait ends early; the caller looks at everything again and waits again.
  poll(watched, 2, timeout);
  if ((watched[0].revents & POLLIN) != 0) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t taken = read(waker.descriptor, &count, sizeof count);
  }
  // Cleared after the read: a wake-up that comes from here on writes again and ends the next
  // wait, and one that came before is seen by the caller's look after this return.
  waker.pending.store(false);
}

bool start_thread(void (*entry)(void*), void* argument) {
  try {
    std::thread(entry, argument).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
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

int64_t calendar_seconds() {
  time_t now = std::time(nullptr);
  return now == static_cast<time_t>(-1) ? -1 : static_cast<int64_t>(now);
}

bool local_time_of_day(int64_t seconds, int* hours, int* minutes, int* secs) {
  time_t when = static_cast<time_t>(seconds);
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return false;
  if (hours != nullptr) *hours = local.tm_hour;
  if (minutes != nullptr) *minutes = local.tm_min;
  if (secs != nullptr) *secs = local.tm_sec;
  return true;
}

int64_t clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               process_start)
      .count();
}

void set_extended_precision() {
#if defined(__x86_64__) || defined(__i386__)
  // Bits 8 and 9 of the control word are the precision control; 11 selects the 64-bit mantissa.
  uint16_t control = 0;
  asm volatile("fnstcw %0" : "=m"(control));
  control = static_cast<uint16_t>(control | 0x0300);
  asm volatile("fldcw %0" : : "m"(control));
#endif
}

}  // namespace platform
