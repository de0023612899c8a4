// Measures the real program in the X server named by DISPLAY (run-bench.sh starts a private
// Xvfb) side by side with a bare freeglut window (bare_window) in the same server:
// - key to pixel: keys pressed through XTest at random moments, and the time from each press to
//   the Damage event of the window's new picture; rounds of presses alternate between the two
//   windows, so that a change in the machine's load reaches both;
// - at rest: the program at each of its three waits, and with the start-up error box open, and
//   the bare window beside it, over the same 5 s: context switches a second summed over all threads (each one a thread that went to sleep
//   and was woken, or was put aside) and processor time from utime + stime;
// - the time from the start to the first 640 x 480 frame and the exit status after the last key.
//
// The program's window is read back with XGetImage and its cells compared with the program's own
// 8 x 16 glyphs.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/screen_pages.h"
#include "figures.h"
#include "support/x_requests.h"

namespace {

using clock_type = std::chrono::steady_clock;

double milliseconds_between(clock_type::time_point start, clock_type::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double milliseconds_since(clock_type::time_point start) {
  return milliseconds_between(start, clock_type::now());
}

void sleep_for_ms(double ms) { std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms)); }

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// Processor time of a process or thread in clock ticks (utime + stime of its stat file).
long stat_ticks(const std::string& stat_path) {
  std::ifstream file(stat_path);
  std::string line;
  if (!std::getline(file, line)) return -1;
  const size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return -1;
  std::istringstream fields(line.substr(name_end + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::stol(field);
    if (index == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

std::string read_first_line(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

// The thread ids of a process, in start order (ids grow as threads are made).
std::vector<int> thread_ids(pid_t pid) {
  std::vector<int> ids;
  const std::string task = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* listing = opendir(task.c_str())) {
    while (dirent* entry = readdir(listing)) {
      if (entry->d_name[0] != '.') ids.push_back(std::atoi(entry->d_name));
    }
    closedir(listing);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// What one thread has cost so far: its context switches (voluntary and not) and its run time in
// nanoseconds (first field of schedstat, which the scheduler keeps exactly, unlike the
// tick-sampled utime and stime).
struct thread_counters {
  long switches = 0;
  double run_ns = 0;
};

std::optional<thread_counters> read_thread(pid_t pid, int tid) {
  const std::string base = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
  std::ifstream status(base + "/status");
  if (!status) return std::nullopt;
  thread_counters counters;
  int found = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
      counters.switches += std::stol(line.substr(line.find(':') + 1));
      ++found;
    }
  }
  if (found != 2) return std::nullopt;
  std::ifstream schedstat(base + "/schedstat");
  schedstat >> counters.run_ns;
  return counters;
}

// A process's counters at one moment, for the figures over an interval at rest.
struct rest_sample {
  long ticks = -1;
  std::map<int, thread_counters> threads;
  clock_type::time_point at;
};

rest_sample sample_rest(pid_t pid) {
  rest_sample sample;
  for (int tid : thread_ids(pid)) {
    if (const auto counters = read_thread(pid, tid)) sample.threads[tid] = *counters;
  }
  sample.ticks = stat_ticks("/proc/" + std::to_string(pid) + "/stat");
  sample.at = clock_type::now();
  return sample;
}

struct thread_share {
  std::string role;
  double wake_ups_per_second = 0;
  double cpu_percent = 0;
};

// A process at rest over an interval: context switches a second over all its threads, processor
// time in % of one core, and the same for each thread (or group of threads).
struct rest_usage {
  double wake_ups_per_second = -1;
  double cpu_percent = -1;
  std::vector<thread_share> threads;  // busiest first
};

// The console's threads start in the order program, timer, housekeeping, before the window
// library makes any; the software renderer's threads are named llvmpipe-N and are summed, and so
// are the window layer's other threads.
std::string thread_role(pid_t pid, int tid, size_t* console_threads) {
  static const char* const roles[] = {"program", "timer", "housekeeping"};
  const std::string name =
      read_first_line("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm");
  if (name.rfind("llvmpipe", 0) == 0) return "OpenGL renderer (llvmpipe)";
  if (tid == pid) return "initial (window loop)";
  if (*console_threads < 3) return roles[(*console_threads)++];
  return "other threads";
}

// A thread that started within the interval counts from zero; one that ended within it is
// missing from the second sample, so its last switches are not counted (the processor time from
// the process's stat file keeps them).
rest_usage usage_between(pid_t pid, const rest_sample& before, const rest_sample& after) {
  rest_usage usage;
  const double seconds = milliseconds_between(before.at, after.at) / 1000.0;
  if (before.ticks < 0 || after.ticks < 0 || after.threads.empty() || seconds <= 0) return usage;
  usage.cpu_percent = 100.0 * double(after.ticks - before.ticks) / double(sysconf(_SC_CLK_TCK)) / seconds;
  long switches = 0;
  std::map<std::string, thread_share> by_role;
  std::vector<std::string> role_order;
  size_t console_threads = 0;
  for (const auto& [tid, counters] : after.threads) {
    const auto found = before.threads.find(tid);
    const thread_counters start = found == before.threads.end() ? thread_counters{} : found->second;
    const long thread_switches = counters.switches - start.switches;
    switches += thread_switches;
    const std::string role = thread_role(pid, tid, &console_threads);
    thread_share& share = by_role[role];
    share.role = role;
    share.wake_ups_per_second += double(thread_switches) / seconds;
    share.cpu_percent += (counters.run_ns - start.run_ns) / 1e7 / seconds;
  }
  usage.wake_ups_per_second = double(switches) / seconds;
  for (const auto& [role, share] : by_role) usage.threads.push_back(share);
  std::sort(usage.threads.begin(), usage.threads.end(), [](const thread_share& a, const thread_share& b) {
    return a.wake_ups_per_second > b.wake_ups_per_second;
  });
  return usage;
}

// A program under measurement: its process and its window, found by the window's name.
class live_program {
 public:
  live_program(Display* display, const std::string& path, const std::string& window_name,
               std::vector<std::string> arguments = {})
      : display_(display), path_(path), window_name_(window_name), arguments_(std::move(arguments)) {}
  ~live_program() { stop(); }

  // Starts the program; returns the wall-clock milliseconds within the second at the start.
  int start() {
    timeval now;
    gettimeofday(&now, nullptr);
    started_ = clock_type::now();
    std::vector<char*> argv{path_.data()};
    for (std::string& argument : arguments_) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string log_path = path_ + ".bench.log";
    pid_ = fork();
    if (pid_ == 0) {
      const int null_output = open("/dev/null", O_WRONLY);
      const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(null_output, 1);
      dup2(log >= 0 ? log : null_output, 2);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return static_cast<int>(now.tv_usec / 1000);
  }

  pid_t pid() const { return pid_; }
  const std::string& path() const { return path_; }
  clock_type::time_point started() const { return started_; }
  Window window() const { return window_; }

  // Polls until the condition holds or the time runs out; false on time-out or program exit.
  template <typename condition>
  bool wait_until(condition holds, double timeout_ms, double poll_ms = 1.0) {
    const auto start = clock_type::now();
    while (milliseconds_since(start) < timeout_ms) {
      if (holds()) return true;
      if (exited()) return false;
      sleep_for_ms(poll_ms);
    }
    return false;
  }

  bool find_window() {
    window_ = search(DefaultRootWindow(display_));
    return window_ != 0;
  }

  bool window_size(int* width, int* height) {
    XWindowAttributes attributes;
    if (window_ == 0 || !XGetWindowAttributes(display_, window_, &attributes)) return false;
    *width = attributes.width;
    *height = attributes.height;
    return attributes.map_state == IsViewable;
  }

  // The window's pixels in a rectangle, as 0xRRGGBB row by row; none when they cannot be read.
  std::optional<std::vector<uint32_t>> pixels(int x, int y, int width, int height) {
    XImage* image = XGetImage(display_, window_, x, y, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    std::vector<uint32_t> values;
    values.reserve(size_t(width) * height);
    for (int row = 0; row < height; ++row) {
      for (int column = 0; column < width; ++column) {
        values.push_back(static_cast<uint32_t>(XGetPixel(image, column, row) & 0xFFFFFF));
      }
    }
    XDestroyImage(image);
    return values;
  }

  // The set pixels of the cell at column, row (from 1), as 16 rows of 8 bits (bit 7 leftmost).
  std::optional<std::vector<uint8_t>> cell(int column, int row) {
    const auto values = pixels((column - 1) * 8, (row - 1) * 16, 8, 16);
    if (!values) return std::nullopt;
    std::vector<uint8_t> rows(16, 0);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 8; ++x) {
        if (((*values)[y * 8 + x] & 0x808080) != 0) rows[y] |= static_cast<uint8_t>(0x80 >> x);
      }
    }
    return rows;
  }

  bool cell_shows(int column, int row, uint8_t code) {
    const auto rows = cell(column, row);
    return rows && std::equal(rows->begin(), rows->end(), &console::glyph_data_8x16[code * 16]);
  }

  // The input cursor over a blank cell: every pixel set.
  bool cell_is_cursor(int column, int row) {
    const auto rows = cell(column, row);
    return rows && std::all_of(rows->begin(), rows->end(), [](uint8_t bits) { return bits == 0xFF; });
  }

  // A blank cell, or the input cursor over it in either phase of its blinking.
  bool cell_is_empty(int column, int row) {
    const auto rows = cell(column, row);
    return rows && (std::all_of(rows->begin(), rows->end(), [](uint8_t bits) { return bits == 0xFF; }) ||
                    std::all_of(rows->begin(), rows->end(), [](uint8_t bits) { return bits == 0; }));
  }

  // Gives the window the keyboard focus: the pointer goes into it (without a window manager the
  // focus follows the pointer) and the focus is set on it. True when the server reports the
  // window as focused.
  bool focus() {
    XWarpPointer(display_, None, window_, 0, 0, 0, 0, 20, 20);
    XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
    Window focused = 0;
    int revert = 0;
    XGetInputFocus(display_, &focused, &revert);
    return focused == window_;
  }

  bool exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = 0;
      return true;
    }
    return false;
  }

  std::optional<int> exit_status() const { return exit_status_; }

  // Asks the window to close as the close button does, then ends the process if it is still
  // there after 3 s.
  void close_window() {
    if (window_ != 0 && !exited()) {
      test_support::send_close_request(display_, window_);
      wait_until([] { return false; }, 3000, 10);
    }
    stop();
  }

  void stop() {
    if (!exited()) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = 0;
    }
  }

 private:
  Window search(Window parent) {
    Window root_return, parent_return, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, parent, &root_return, &parent_return, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
      char* name = nullptr;
      if (XFetchName(display_, children[i], &name) && name != nullptr) {
        if (window_name_ == name) found = children[i];
        XFree(name);
      }
      if (found == 0) found = search(children[i]);
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  Display* display_;
  std::string path_;
  std::string window_name_;
  std::vector<std::string> arguments_;
  pid_t pid_ = 0;
  Window window_ = 0;
  clock_type::time_point started_;
  std::optional<int> exit_status_;
};

// Presses and releases keys as a user would, through XTest: the X server makes the key events
// itself and sends them to the window with the focus.
class keyboard {
 public:
  explicit keyboard(Display* display) : display_(display) {}

  void press(KeySym symbol) { send(symbol, true); }
  void release(KeySym symbol) { send(symbol, false); }

  void type(const std::string& text) {
    for (char c : text) {
      const KeySym symbol = c == '\n' ? XK_Return : static_cast<KeySym>(c);
      press(symbol);
      release(symbol);
      sleep_for_ms(30);
    }
  }

 private:
  void send(KeySym symbol, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, symbol), down ? True : False, CurrentTime);
    XFlush(display_);
  }

  Display* display_;
};

// Damage reports for one window: each drawing into it (a buffer swap, for an OpenGL window) is an
// event with the rectangle drawn. Raw rectangles are asked for, so that no report is merged with
// one that was not yet taken.
class damage_watch {
 public:
  damage_watch(Display* display, Window window, int event_base)
      : display_(display), window_(window), event_base_(event_base) {
    damage_ = XDamageCreate(display, window, XDamageReportRawRectangles);
    XSync(display, False);
  }
  ~damage_watch() {
    XDamageDestroy(display_, damage_);
    XSync(display_, False);
  }
  damage_watch(const damage_watch&) = delete;
  damage_watch& operator=(const damage_watch&) = delete;

  // Drops the events that came so far.
  void discard_pending() {
    XSync(display_, False);
    XEvent event;
    while (XPending(display_) > 0) XNextEvent(display_, &event);
  }

  // The time of the first damage event after which the window shows the change, taken as the event
  // is read; none when none came within the time. A drawing that does not yet show the change (the
  // program's blinking cursor, say) is counted in unchanged.
  std::optional<clock_type::time_point> wait_for_change(const std::function<bool()>& changed,
                                                        double timeout_ms, int* unchanged) {
    const clock_type::time_point deadline =
        clock_type::now() + std::chrono::duration_cast<clock_type::duration>(
                                std::chrono::duration<double, std::milli>(timeout_ms));
    while (clock_type::now() < deadline) {
      if (XPending(display_) == 0) {
        pollfd connection{ConnectionNumber(display_), POLLIN, 0};
        const double left = milliseconds_between(clock_type::now(), deadline);
        poll(&connection, 1, std::max(1, static_cast<int>(std::ceil(left))));
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      const auto seen = clock_type::now();
      if (event.type != event_base_ + XDamageNotify) continue;
      if (reinterpret_cast<const XDamageNotifyEvent&>(event).drawable != window_) continue;
      if (changed()) return seen;
      ++*unchanged;
    }
    return std::nullopt;
  }

 private:
  Display* display_;
  Window window_;
  int event_base_;
  Damage damage_ = 0;
};

struct distribution {
  double median = 0;
  double p95 = 0;
  double worst = 0;
};

// The median (middle of the two middle values for an even count) and the 95th percentile by
// nearest rank.
distribution distribution_of(std::vector<double> values) {
  distribution result;
  if (values.empty()) return result;
  std::sort(values.begin(), values.end());
  const size_t count = values.size();
  result.median = count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
  const size_t rank = static_cast<size_t>(std::ceil(0.95 * double(count)));
  result.p95 = values[std::clamp<size_t>(rank, 1, count) - 1];
  result.worst = values.back();
  return result;
}

// One window measured for key to pixel: how to tell that the picture of a key is shown, and what
// was found.
struct latency_target {
  latency_target(std::string target_name, live_program* target_process,
                 std::function<std::function<bool()>(KeySym)> change_check)
      : name(std::move(target_name)), process(target_process), change_for(std::move(change_check)) {}

  std::string name;
  live_program* process = nullptr;
  // Returns the check that the picture for this press is shown; called before the press.
  std::function<std::function<bool()>(KeySym)> change_for;
  std::vector<double> milliseconds;
  int lost = 0;
  int unchanged_damage = 0;
  int unfocused_rounds = 0;
};

constexpr double press_timeout_ms = 2000;

// One round of presses into one window: a digit, then Backspace, and so on (an even count leaves
// the entry as it was), each after a pause drawn uniformly from 50 to 150 ms, so that the
// presses keep step with no period of the program (the cursor's blink, the spacing of composes).
void latency_round(Display* display, keyboard& keys, int damage_event_base, latency_target& target,
                   int presses, std::mt19937& random) {
  std::uniform_real_distribution<double> pause_ms(50, 150);
  if (!target.process->focus()) ++target.unfocused_rounds;
  sleep_for_ms(200);
  damage_watch damage(display, target.process->window(), damage_event_base);
  for (int press = 0; press < presses; ++press) {
    sleep_for_ms(pause_ms(random));
    const KeySym symbol = press % 2 == 0 ? static_cast<KeySym>('1' + (press / 2) % 9) : XK_BackSpace;
    const std::function<bool()> changed = target.change_for(symbol);
    damage.discard_pending();
    const auto sent = clock_type::now();
    keys.press(symbol);
    const auto shown = damage.wait_for_change(changed, press_timeout_ms, &target.unchanged_damage);
    keys.release(symbol);
    if (shown) {
      target.milliseconds.push_back(milliseconds_between(sent, *shown));
    } else {
      ++target.lost;
    }
  }
}

struct start_times {
  double window_ms = -1;     // the window exists
  double full_size_ms = -1;  // the window is 640 x 480: the first 640 x 480 frame was drawn
  double prompt_ms = -1;     // the prompt's input cursor is visible
  int second_wait_ms = 0;    // what the start-up's wait for the next wall-clock second should take
};

// Starts the program and waits for its window, the 640 x 480 frame and the first prompt.
bool start_and_reach_prompt(live_program& program, start_times* times) {
  times->second_wait_ms = 1000 - program.start();
  if (!program.wait_until([&] { return program.find_window(); }, 10000)) return false;
  times->window_ms = milliseconds_since(program.started());
  int width = 0, height = 0;
  if (!program.wait_until(
          [&] { return program.window_size(&width, &height) && width == 640 && height == 480; }, 10000)) {
    return false;
  }
  times->full_size_ms = milliseconds_since(program.started());
  // "Sample rate: " is 13 characters: the input cursor stands in column 14 of row 3. Column 1 is
  // not read: without a window manager the window sits at (-1, -1), and the server refuses to
  // read back pixels that lie off the screen.
  if (!program.wait_until([&] { return program.cell_is_cursor(14, 3) && program.cell_shows(2, 3, 'a'); },
                          10000)) {
    return false;
  }
  times->prompt_ms = milliseconds_since(program.started());
  return true;
}

// The bare window stands to the right of the program's (which covers x 0 to 638), so that
// neither hides the other; a patch in its middle is read to see its pictures change.
constexpr int bare_x = 640;
constexpr int bare_patch_x = 316, bare_patch_y = 236, bare_patch_size = 8;

bool start_bare_window(live_program& bare) {
  bare.start();
  if (!bare.wait_until([&] { return bare.find_window(); }, 10000)) return false;
  int width = 0, height = 0;
  if (!bare.wait_until([&] { return bare.window_size(&width, &height) && width == 640 && height == 480; },
                       10000)) {
    return false;
  }
  // Its first picture is one colour that is not black.
  return bare.wait_until(
      [&] {
        const auto patch = bare.pixels(bare_patch_x, bare_patch_y, bare_patch_size, bare_patch_size);
        return patch &&
               std::all_of(patch->begin(), patch->end(), [&](uint32_t v) { return v == patch->front(); }) &&
               patch->front() != 0;
      },
      10000);
}

std::string per_second(double value) { return value < 0 ? "not measured" : bench::fixed(value, 0) + " /s"; }
std::string percent_of_core(double value) {
  return value < 0 ? "not measured" : bench::fixed(value, 2) + " % of one core";
}

}  // namespace

namespace bench {

bool live_program_figures(const std::string& path, const std::string& bare_path, std::vector<figure>& figures,
                          std::vector<std::string>& notes) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    notes.push_back("live program: no X display (DISPLAY unset?); a, b and e not measured");
    return false;
  }
  XSetErrorHandler(ignore_x_errors);
  // The programs started from here must not inherit this connection.
  fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    notes.push_back("live program: the X server has no XTest extension; nothing measured");
    XCloseDisplay(display);
    return false;
  }
  int damage_event_base = 0;
  if (!XDamageQueryExtension(display, &damage_event_base, &error_base)) {
    notes.push_back("live program: the X server has no Damage extension; nothing measured");
    XCloseDisplay(display);
    return false;
  }
  keyboard keys(display);
  bool complete = true;
  // The rows at rest of the waits come together in the table, before those of the keys.
  std::vector<figure> rest_rows, key_rows, exit_rows;

  // Both processes over the same interval, so that the machine's load of the moment weighs on both.
  struct rest_pair {
    rest_usage program, bare;
  };
  auto measure_rest = [&](pid_t program_pid, pid_t bare_pid) {
    const rest_sample program_before = sample_rest(program_pid);
    const rest_sample bare_before = sample_rest(bare_pid);
    sleep_for_ms(5000);
    const rest_sample program_after = sample_rest(program_pid);
    const rest_sample bare_after = sample_rest(bare_pid);
    return rest_pair{usage_between(program_pid, program_before, program_after),
                     usage_between(bare_pid, bare_before, bare_after)};
  };
  auto rest_figures = [&](const std::string& where, const rest_pair& rest) {
    rest_rows.push_back({"a. wake-ups at " + where + " (5 s, all threads)",
                         per_second(rest.program.wake_ups_per_second), "<= 30 /s", "",
                         per_second(rest.bare.wake_ups_per_second), ""});
    rest_rows.push_back({"a. CPU at " + where + " (5 s, utime + stime)",
                         percent_of_core(rest.program.cpu_percent), "<= 0.5 % of one core", "",
                         percent_of_core(rest.bare.cpu_percent), ""});
    if (rest.program.wake_ups_per_second < 0 || rest.bare.wake_ups_per_second < 0) {
      complete = false;
      return;
    }
    std::string threads = "a. program's threads at " + where + ":";
    for (size_t i = 0; i < rest.program.threads.size(); ++i) {
      const thread_share& share = rest.program.threads[i];
      threads += std::string(i ? ", " : " ") + share.role + " " + fixed(share.wake_ups_per_second, 0) +
                 " /s " + fixed(share.cpu_percent, 2) + " %";
    }
    notes.push_back(threads + " (run time from schedstat)");
  };

  std::vector<start_times> starts;
  {
    live_program program(display, path, "Untitled");
    start_times times;
    if (!start_and_reach_prompt(program, &times)) {
      notes.push_back("live program: the program did not reach its first prompt (see " + path +
                      ".bench.log)");
      XCloseDisplay(display);
      return false;
    }
    starts.push_back(times);
    live_program bare(display, bare_path, "bare window", {std::to_string(bare_x), "0"});
    if (!start_bare_window(bare)) {
      notes.push_back("live program: the bare window did not show its first picture (see " + bare_path +
                      ".bench.log)");
      XCloseDisplay(display);
      return false;
    }

    if (!program.focus()) notes.push_back("live program: the program's window did not take the focus");
    sleep_for_ms(500);
    rest_figures("\"Sample rate: \"", measure_rest(program.pid(), bare.pid()));

    // Key to pixel at the first prompt. The digit shows in the cell of the input cursor (column 14
    // of row 3); Backspace leaves that cell empty again, with the cursor in either phase of its
    // blinking. Each key of the bare window changes the whole picture.
    latency_target at_prompt{"program", &program, [&](KeySym symbol) -> std::function<bool()> {
                               if (symbol == XK_BackSpace)
                                 return [&] { return program.cell_is_empty(14, 3); };
                               const auto digit = static_cast<uint8_t>(symbol);
                               return [&, digit] { return program.cell_shows(14, 3, digit); };
                             }};
    latency_target bare_target{
        "bare window", &bare, [&](KeySym) -> std::function<bool()> {
          const auto before = bare.pixels(bare_patch_x, bare_patch_y, bare_patch_size, bare_patch_size);
          return [&, before] {
            const auto now = bare.pixels(bare_patch_x, bare_patch_y, bare_patch_size, bare_patch_size);
            return before && now && *now != *before;
          };
        }};
    std::mt19937 random{std::random_device{}()};
    constexpr int rounds_each = 10, presses_per_round = 20;
    for (int round = 0; round < 2 * rounds_each; ++round) {
      latency_round(display, keys, damage_event_base, round % 2 == 0 ? at_prompt : bare_target,
                    presses_per_round, random);
    }
    const distribution program_latency = distribution_of(at_prompt.milliseconds);
    const distribution bare_latency = distribution_of(bare_target.milliseconds);
    const std::string counts = std::to_string(at_prompt.milliseconds.size()) + " / " +
                               std::to_string(bare_target.milliseconds.size());
    if (at_prompt.milliseconds.empty() || bare_target.milliseconds.empty()) {
      complete = false;
    } else {
      auto ratio = [](double program_ms, double bare_ms) {
        return bare_ms > 0 ? fixed(program_ms / bare_ms, 1) + " x" : std::string("-");
      };
      key_rows.push_back({"b. key to pixel at \"Sample rate: \", median (" + counts + " presses)",
                          fixed(program_latency.median, 2) + " ms", "<= 1.5 x bare", "",
                          fixed(bare_latency.median, 2) + " ms",
                          ratio(program_latency.median, bare_latency.median)});
      key_rows.push_back({"b. key to pixel, 95th percentile", fixed(program_latency.p95, 2) + " ms",
                          "<= 2 x bare", "", fixed(bare_latency.p95, 2) + " ms",
                          ratio(program_latency.p95, bare_latency.p95)});
      key_rows.push_back({"b. key to pixel, worst", fixed(program_latency.worst, 2) + " ms", "", "",
                          fixed(bare_latency.worst, 2) + " ms", ""});
    }
    for (const latency_target* target : {&at_prompt, &bare_target}) {
      if (target->lost != 0) {
        notes.push_back("b. " + target->name + ": " + std::to_string(target->lost) +
                        " presses showed no change within " + fixed(press_timeout_ms / 1000, 0) + " s");
      }
      if (target->unchanged_damage != 0) {
        notes.push_back(
            "b. " + target->name + ": " + std::to_string(target->unchanged_damage) +
            " drawings between a press and its picture did not show the key yet (not counted as its "
            "picture)");
      }
      if (target->unfocused_rounds != 0) {
        notes.push_back("b. " + target->name + ": " + std::to_string(target->unfocused_rounds) +
                        " rounds started without the keyboard focus on the window");
      }
    }

    program.focus();
    sleep_for_ms(200);
    keys.type("44100\n120\n");
    const bool results = program.wait_until(
        [&] { return program.cell_shows(2, 15, 'r') && program.cell_shows(22, 15, '.'); }, 5000);
    if (results) {
      sleep_for_ms(500);
      rest_figures("\"Press any key to quit.\"", measure_rest(program.pid(), bare.pid()));
      keys.type("x");
      if (program.wait_until(
              [&] { return program.cell_shows(2, 30, 'r') && program.cell_shows(25, 30, 'e'); }, 5000)) {
        sleep_for_ms(500);
        rest_figures("the end prompt", measure_rest(program.pid(), bare.pid()));
        keys.type("x");
        program.wait_until([] { return false; }, 3000, 5);
        const auto status = program.exit_status();
        exit_rows.push_back({"   exit after the end prompt's key",
                             status ? "status " + std::to_string(*status) : "still running", "status 0",
                             status && *status == 0 ? "met" : "missed"});
      } else {
        notes.push_back("live program: the end prompt did not appear");
        complete = false;
      }
    } else {
      notes.push_back("live program: \"Press any key to quit.\" did not appear on row 15");
      complete = false;
    }
    program.stop();

    // The start-up error box: the program started with a hand-over file that is missing waits at
    // the box over its window, whose picture does not change meanwhile.
    live_program boxed(display, path, "Unhandled Error #53", {"(unique-tag:=/@*$+-)chainBEN.tmp"});
    live_program boxed_window(display, path, "Untitled");
    boxed.start();
    if (boxed.wait_until([&] { return boxed.find_window() && boxed_window.find_window(); }, 10000)) {
      sleep_for_ms(500);
      rest_figures("the start-up error box", measure_rest(boxed.pid(), bare.pid()));
    } else {
      notes.push_back("live program: the start-up error box did not appear");
      complete = false;
    }
    boxed.stop();
    bare.close_window();
  }
  for (const std::vector<figure>* rows : {&rest_rows, &key_rows, &exit_rows}) {
    figures.insert(figures.end(), rows->begin(), rows->end());
  }

  // Two more starts for the start-up time; each is closed through its close button.
  for (int run = 0; run < 2; ++run) {
    live_program program(display, path, "Untitled");
    start_times times;
    if (start_and_reach_prompt(program, &times)) starts.push_back(times);
    program.close_window();
  }
  std::vector<double> full, prompt, after_wait;
  for (const start_times& times : starts) {
    full.push_back(times.full_size_ms);
    prompt.push_back(times.prompt_ms);
    after_wait.push_back(times.full_size_ms - times.second_wait_ms);
  }
  const std::string runs = std::to_string(starts.size());
  const auto median_and_worst = [](const std::vector<double>& values) {
    const distribution d = distribution_of(values);
    return fixed(d.median, 0) + " ms (worst " + fixed(d.worst, 0) + ")";
  };
  figures.push_back({"e. start to first 640 x 480 frame, median of " + runs, median_and_worst(full),
                     "<= 1 s wait + start-up", ""});
  figures.push_back(
      {"e.   of that after the wait for the next second", median_and_worst(after_wait), "", ""});
  figures.push_back({"e. start to \"Sample rate: \" prompt visible", median_and_worst(prompt), "", ""});
  XCloseDisplay(display);
  return complete;
}

}  // namespace bench
