// Linux preparation and ending of the process, and whether the OpenGL driver's threads fit: tried
// by starting as many threads, and reckoned from the address-space limit.
#include "platform/process.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <vector>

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
constexpr int program_threads = 3;
constexpr int spare_threads = 2;
// The address space the program takes with the driver drawing on the calling thread (its libraries,
// the frames, the arenas of the program's own threads), with a margin: about 0.6 GB is in use.
constexpr int64_t single_threaded_address_space = int64_t{1} << 30;
// What each driver thread may reserve beside its stack: a memory arena of the C library's.
constexpr int64_t thread_arena_bytes = int64_t{64} << 20;

// Whether the address-space limit leaves room for the driver's threads: their stacks and arenas
// are reserved only as the driver starts them, after its libraries are loaded, so they are
// reckoned here rather than tried.
bool address_space_fits_driver() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  if (limit.rlim_cur > static_cast<rlim_t>(INT64_MAX)) return true;
  int64_t stack_bytes = int64_t{8} << 20;
  pthread_attr_t attributes;
  if (pthread_getattr_default_np(&attributes) == 0) {
    size_t stack = 0;
    if (pthread_attr_getstacksize(&attributes, &stack) == 0 && stack > 0) {
      stack_bytes = static_cast<int64_t>(stack);
    }
    pthread_attr_destroy(&attributes);
  }
  return static_cast<int64_t>(limit.rlim_cur) >=
         single_threaded_address_space + driver_thread_count() * (stack_bytes + thread_arena_bytes);
}

// The meeting of the threads that threads_fit_now starts: each waits until it is released.
struct thread_meeting {
  std::mutex mutex;
  std::condition_variable released_signal;
  bool released = false;
};

void* wait_for_release(void* argument) {
  thread_meeting& meeting = *static_cast<thread_meeting*>(argument);
  std::unique_lock<std::mutex> lock(meeting.mutex);
  meeting.released_signal.wait(lock, [&meeting] { return meeting.released; });
  return nullptr;
}

[[noreturn]] void end_on_uncaught_exception() {
  end_with_line("an exception that nothing caught ended the program (memory may have run out in a library)");
}

}  // namespace

int driver_thread_count() {
  // Two pools (rasteriser and compute) of a thread per processor, and the shader cache's thread.
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  return 2 * static_cast<int>(std::clamp<long>(processors, 1, 4096)) + 1;
}

int threads_tried_for_driver() { return program_threads + spare_threads + driver_thread_count(); }

bool threads_fit_now(int count) {
  thread_meeting meeting;
  std::vector<pthread_t> started;
  started.reserve(static_cast<size_t>(std::max(count, 0)));
  // The threads take no signal meant for the process while they live.
  sigset_t all_signals, previous;
  sigfillset(&all_signals);
  pthread_sigmask(SIG_SETMASK, &all_signals, &previous);
  for (int i = 0; i < count; ++i) {
    pthread_t thread;
    // Default attributes, as the driver starts its threads: the stack is tried too.
    if (pthread_create(&thread, nullptr, wait_for_release, &meeting) != 0) break;
    started.push_back(thread);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  {
    std::lock_guard<std::mutex> guard(meeting.mutex);
    meeting.released = true;
  }
  meeting.released_signal.notify_all();
  for (pthread_t thread : started) pthread_join(thread, nullptr);
  return started.size() == static_cast<size_t>(std::max(count, 0));
}

bool driver_threads_fit() {
  return address_space_fits_driver() && threads_fit_now(threads_tried_for_driver());
}

void prepare_process() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  std::set_terminate(end_on_uncaught_exception);
  // Read when the driver loads, which is later, when the window library asks for a display mode;
  // no other thread exists yet to read the environment meanwhile.
  if (std::getenv("LP_NUM_THREADS") == nullptr && !driver_threads_fit()) {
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
