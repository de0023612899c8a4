// Measures the real program in the X server named by DISPLAY (run-bench.sh starts a private
// Xvfb): the time from the start to the first 640 x 480 frame, its processor use over 5 s at each
// of its three waits, and the latency from a key press to the echo seen in the window.
//
// Keys are pressed through the XTest extension, as xdotool does (the library is loaded at run
// time, so building needs no XTest headers). The window is read back with XGetImage and its
// cells are compared with the program's own 8 x 16 glyphs.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/screen_pages.h"
#include "figures.h"

namespace {

using clock_type = std::chrono::steady_clock;

double milliseconds_since(clock_type::time_point start) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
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

// Run time of every thread of a process in nanoseconds (first field of its schedstat file), which
// the scheduler keeps exactly, unlike the tick-sampled utime and stime.
std::map<int, double> thread_run_ns(pid_t pid) {
  std::map<int, double> run;
  const std::string task = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* listing = opendir(task.c_str())) {
    while (dirent* entry = readdir(listing)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream schedstat(task + "/" + entry->d_name + "/schedstat");
      double ns = 0;
      if (schedstat >> ns) run[std::atoi(entry->d_name)] = ns;
    }
    closedir(listing);
  }
  return run;
}

// The running program: its process and its window.
class live_program {
 public:
  live_program(Display* display, const std::string& path) : display_(display), path_(path) {}
  ~live_program() { stop(); }

  // Starts the program; returns the wall-clock milliseconds within the second at the start.
  int start() {
    timeval now;
    gettimeofday(&now, nullptr);
    started_ = clock_type::now();
    pid_ = fork();
    if (pid_ == 0) {
      const int null_output = open("/dev/null", O_WRONLY);
      const int log = open((path_ + ".bench.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(null_output, 1);
      dup2(log >= 0 ? log : null_output, 2);
      execl(path_.c_str(), path_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return static_cast<int>(now.tv_usec / 1000);
  }

  pid_t pid() const { return pid_; }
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

  // The set pixels of the cell at column, row (from 1), as 16 rows of 8 bits (bit 7 leftmost);
  // none when the window cannot be read.
  std::optional<std::vector<uint8_t>> cell(int column, int row) {
    XImage* image = XGetImage(display_, window_, (column - 1) * 8, (row - 1) * 16, 8, 16, AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    std::vector<uint8_t> rows(16, 0);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 8; ++x) {
        if ((XGetPixel(image, x, y) & 0x808080) != 0) rows[y] |= static_cast<uint8_t>(0x80 >> x);
      }
    }
    XDestroyImage(image);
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

  void focus() {
    XWarpPointer(display_, None, window_, 0, 0, 0, 0, 20, 20);
    XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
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
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window_;
      event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(display_, window_, False, NoEventMask, &event);
      XSync(display_, False);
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
        if (std::strcmp(name, "Untitled") == 0) found = children[i];
        XFree(name);
      }
      if (found == 0) found = search(children[i]);
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  Display* display_;
  std::string path_;
  pid_t pid_ = 0;
  Window window_ = 0;
  clock_type::time_point started_;
  std::optional<int> exit_status_;
};

// Presses and releases keys as a user would: through XTest when the server has it, else as
// events sent to the window.
class keyboard {
 public:
  explicit keyboard(Display* display) : display_(display) {
    if (void* library = dlopen("libXtst.so.6", RTLD_NOW)) {
      fake_key_ = reinterpret_cast<fake_key_event>(dlsym(library, "XTestFakeKeyEvent"));
    }
  }
  bool uses_xtest() const { return fake_key_ != nullptr; }

  void press(Window window, KeySym symbol) {
    const KeyCode code = XKeysymToKeycode(display_, symbol);
    if (fake_key_ != nullptr) {
      fake_key_(display_, code, True, 0);
      fake_key_(display_, code, False, 0);
    } else {
      for (int type : {KeyPress, KeyRelease}) {
        XEvent event{};
        event.xkey.type = type;
        event.xkey.display = display_;
        event.xkey.window = window;
        event.xkey.root = DefaultRootWindow(display_);
        event.xkey.keycode = code;
        event.xkey.same_screen = True;
        event.xkey.x = event.xkey.y = 10;
        XSendEvent(display_, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
      }
    }
    XFlush(display_);
  }

  void type(Window window, const std::string& text) {
    for (char c : text) {
      press(window, c == '\n' ? XK_Return : static_cast<KeySym>(c));
      sleep_for_ms(30);
    }
  }

 private:
  using fake_key_event = int (*)(Display*, unsigned int, int, unsigned long);
  Display* display_;
  fake_key_event fake_key_ = nullptr;
};

struct cpu_share {
  double percent = -1;
  std::vector<std::string> threads;  // "name: x.x %" for each thread, busiest first
};

cpu_share measure_cpu(pid_t pid, double seconds) {
  const long hertz = sysconf(_SC_CLK_TCK);
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  const auto threads_before = thread_run_ns(pid);
  const long before = stat_ticks(stat);
  const auto start = clock_type::now();
  sleep_for_ms(seconds * 1000);
  const long after = stat_ticks(stat);
  const auto threads_after = thread_run_ns(pid);
  const double elapsed = milliseconds_since(start) / 1000.0;
  cpu_share share;
  if (before < 0 || after < 0) return share;
  share.percent = 100.0 * (after - before) / hertz / elapsed;
  // The console's threads start in the order program, timer, housekeeping, before the window
  // library makes any; the software renderer's threads are named llvmpipe-N and are summed, and
  // so are the window layer's other threads.
  static const char* const roles[] = {"program", "timer", "housekeeping"};
  std::vector<std::pair<double, std::string>> busy;
  double renderer = 0, others = 0, total = 0;
  size_t console_threads = 0;
  for (const auto& [tid, ns] : threads_after) {
    const auto found = threads_before.find(tid);
    const double percent = (ns - (found == threads_before.end() ? 0 : found->second)) / 1e7 / elapsed;
    const std::string name =
        read_first_line("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm");
    total += percent;
    if (name.rfind("llvmpipe", 0) == 0) {
      renderer += percent;
    } else if (tid == pid) {
      busy.emplace_back(percent, "initial (window loop)");
    } else if (console_threads < 3) {
      busy.emplace_back(percent, roles[console_threads++]);
    } else {
      others += percent;
    }
  }
  busy.emplace_back(renderer, "OpenGL renderer (llvmpipe)");
  busy.emplace_back(others, "other window-layer threads");
  std::sort(busy.rbegin(), busy.rend());
  share.threads.push_back("run time of all threads " + bench::fixed(total, 1) + " %:");
  for (const auto& [percent, role] : busy)
    share.threads.push_back(role + " " + bench::fixed(percent, 1) + " %");
  return share;
}

void median_and_worst(std::vector<double> values, double* median, double* worst) {
  std::sort(values.begin(), values.end());
  *median = values.size() % 2 ? values[values.size() / 2]
                              : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
  *worst = values.back();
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

}  // namespace

namespace bench {

std::vector<figure> live_program_figures(const std::string& path, std::vector<std::string>& notes) {
  std::vector<figure> figures;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    notes.push_back("live program: no X display (DISPLAY unset?); a, b and e not measured");
    return figures;
  }
  XSetErrorHandler(ignore_x_errors);
  // The program started from here must not inherit this connection.
  fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);
  keyboard keys(display);
  if (!keys.uses_xtest()) notes.push_back("live program: XTest not found; keys sent as window events");

  auto cpu_figure = [&](const std::string& where, const cpu_share& share) {
    const bool met = share.percent >= 0 && share.percent <= 2.0;
    figures.push_back({"a. CPU at " + where + " (5 s)", fixed(share.percent, 2) + " % of one core", "<= 2 %",
                       met ? "met" : "missed"});
    if (!met) {
      std::string busiest = "a. threads at " + where + ":";
      for (size_t i = 0; i < share.threads.size(); ++i) busiest += (i > 1 ? ", " : " ") + share.threads[i];
      notes.push_back(busiest);
    }
  };

  std::vector<start_times> starts;
  {
    live_program program(display, path);
    start_times times;
    if (!start_and_reach_prompt(program, &times)) {
      notes.push_back("live program: the program did not reach its first prompt (see " + path +
                      ".bench.log)");
      XCloseDisplay(display);
      return figures;
    }
    starts.push_back(times);
    program.focus();
    sleep_for_ms(500);
    cpu_figure("\"Sample rate: \"", measure_cpu(program.pid(), 5.0));

    // Key latency: a digit, then Backspace, 50 presses in all, at uneven intervals so that the
    // presses fall on every phase of the display steps.
    std::vector<double> latencies;
    int lost = 0;
    for (int press = 0; press < 50; ++press) {
      const bool digit = press % 2 == 0;
      const char character = static_cast<char>('1' + (press / 2) % 9);
      const auto sent = clock_type::now();
      keys.press(program.window(), digit ? static_cast<KeySym>(character) : XK_BackSpace);
      const bool seen = program.wait_until(
          [&] {
            return digit ? program.cell_shows(14, 3, static_cast<uint8_t>(character))
                         : program.cell_is_cursor(14, 3);
          },
          2000, 0.25);
      if (seen) {
        latencies.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - sent).count());
      } else {
        ++lost;
      }
      sleep_for_ms(40 + (press * 37) % 60);
    }
    if (!latencies.empty()) {
      double median = 0, worst = 0;
      median_and_worst(latencies, &median, &worst);
      figures.push_back(
          {"b. key latency, median of " + std::to_string(latencies.size()) + " (digit, Backspace)",
           fixed(median, 1) + " ms", "<= 60 ms", median <= 60 ? "met" : "missed"});
      std::vector<double> sorted = latencies;
      std::sort(sorted.begin(), sorted.end());
      const double ninetieth =
          sorted[(sorted.size() * 9) / 10 < sorted.size() ? (sorted.size() * 9) / 10 : sorted.size() - 1];
      figures.push_back({"b. key latency, 90th percentile", fixed(ninetieth, 1) + " ms", "", ""});
      figures.push_back({"b. key latency, worst", fixed(worst, 1) + " ms", "", ""});
    }
    if (lost != 0) notes.push_back("b. " + std::to_string(lost) + " presses were not seen within 2 s");

    keys.type(program.window(), "44100\n120\n");
    const bool results = program.wait_until(
        [&] { return program.cell_shows(2, 15, 'r') && program.cell_shows(22, 15, '.'); }, 5000);
    if (results) {
      sleep_for_ms(500);
      cpu_figure("\"Press any key to quit.\"", measure_cpu(program.pid(), 5.0));
      keys.press(program.window(), XK_x);
      if (program.wait_until(
              [&] { return program.cell_shows(2, 30, 'r') && program.cell_shows(25, 30, 'e'); }, 5000)) {
        sleep_for_ms(500);
        cpu_figure("the end prompt", measure_cpu(program.pid(), 5.0));
        keys.press(program.window(), XK_x);
        program.wait_until([] { return false; }, 3000, 5);
        const auto status = program.exit_status();
        figures.push_back({"   exit after the end prompt's key",
                           status ? "status " + std::to_string(*status) : "still running", "status 0",
                           status && *status == 0 ? "met" : "missed"});
      } else {
        notes.push_back("live program: the end prompt did not appear");
      }
    } else {
      notes.push_back("live program: \"Press any key to quit.\" did not appear on row 15");
    }
    program.stop();
  }

  // Two more starts for the start-up time; each is closed through its close button.
  for (int run = 0; run < 2; ++run) {
    live_program program(display, path);
    start_times times;
    if (start_and_reach_prompt(program, &times)) starts.push_back(times);
    program.close_window();
  }
  if (!starts.empty()) {
    std::vector<double> full, prompt, after_wait;
    for (const start_times& times : starts) {
      full.push_back(times.full_size_ms);
      prompt.push_back(times.prompt_ms);
      after_wait.push_back(times.full_size_ms - times.second_wait_ms);
    }
    double median = 0, worst = 0;
    const std::string runs = std::to_string(starts.size());
    median_and_worst(full, &median, &worst);
    figures.push_back({"e. start to first 640 x 480 frame, median of " + runs,
                       fixed(median, 0) + " ms (worst " + fixed(worst, 0) + ")", "<= 1 s wait + start-up",
                       ""});
    median_and_worst(after_wait, &median, &worst);
    figures.push_back({"e.   of that after the wait for the next second",
                       fixed(median, 0) + " ms (worst " + fixed(worst, 0) + ")", "", ""});
    median_and_worst(prompt, &median, &worst);
    figures.push_back({"e. start to \"Sample rate: \" prompt visible",
                       fixed(median, 0) + " ms (worst " + fixed(worst, 0) + ")", "", ""});
  }
  XCloseDisplay(display);
  return figures;
}

}  // namespace bench
