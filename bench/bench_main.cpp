// The benchmark executable: prints the machine, its load and one table of figures for the console
// and the real program, the program's beside a bare freeglut window's.
// Usage: ostrovane_bench [--program PATH] [--bare-window PATH] [--no-live] [Google Benchmark options]
// (the paths default to the ostrovane and bare_window executables beside this one; --no-live skips
// the programs). The exit status is 1 only when a figure of the programs could not be measured.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "figures.h"

namespace bench {

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace bench

namespace {

std::string cpu_model() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown";
}

// The load averages over 1, 5 and 15 minutes, and the runnable and all scheduling entities.
std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen, entities;
  if (!(file >> one >> five >> fifteen >> entities)) return "unknown";
  return one + " " + five + " " + fifteen + " (runnable/all " + entities + ")";
}

std::string executable_beside(const char* argv0, const std::string& name) {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string self = length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string(argv0);
  return self.substr(0, self.rfind('/') + 1) + name;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = executable_beside(argv[0], "ostrovane");
  std::string bare_window = executable_beside(argv[0], "bare_window");
  bool live = true;
  std::vector<char*> passed{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--program") == 0 && i + 1 < argc) {
      program = argv[++i];
    } else if (std::strcmp(argv[i], "--bare-window") == 0 && i + 1 < argc) {
      bare_window = argv[++i];
    } else if (std::strcmp(argv[i], "--no-live") == 0) {
      live = false;
    } else {
      passed.push_back(argv[i]);
    }
  }
  int passed_count = static_cast<int>(passed.size());
  // Preparing the console makes the executable's folder the working directory, so paths given
  // relative to the caller's are made absolute first.
  program = std::filesystem::absolute(program).string();
  bare_window = std::filesystem::absolute(bare_window).string();

  const std::string load_before = load_average();
  std::vector<bench::figure> figures = bench::console_figures(passed_count, passed.data());
  std::vector<std::string> notes;
  bool measured = true;
  if (live) measured = bench::live_program_figures(program, bare_window, figures, notes);
  const std::string load_after = load_average();

  std::printf("Machine: %u processors (nproc), %s\n", std::thread::hardware_concurrency(),
              cpu_model().c_str());
  std::printf("Load (/proc/loadavg): %s before, %s after\n", load_before.c_str(), load_after.c_str());
  if (live) std::printf("Program: %s, beside the bare window %s\n", program.c_str(), bare_window.c_str());
  size_t name_width = 6, value_width = 5, bare_width = 11, ratio_width = 5, goal_width = 4;
  for (const bench::figure& f : figures) {
    name_width = std::max(name_width, f.name.size());
    value_width = std::max(value_width, f.value.size());
    bare_width = std::max(bare_width, f.bare.size());
    ratio_width = std::max(ratio_width, f.ratio.size());
    goal_width = std::max(goal_width, f.goal.size());
  }
  auto row = [&](const std::string& name, const std::string& value, const std::string& bare,
                 const std::string& ratio, const std::string& goal, const std::string& verdict) {
    std::printf("%-*s  %-*s  %-*s  %-*s  %-*s  %s\n", static_cast<int>(name_width), name.c_str(),
                static_cast<int>(value_width), value.c_str(), static_cast<int>(bare_width), bare.c_str(),
                static_cast<int>(ratio_width), ratio.c_str(), static_cast<int>(goal_width), goal.c_str(),
                verdict.c_str());
  };
  row("figure", "value", "bare window", "ratio", "goal", "");
  row(std::string(name_width, '-'), std::string(value_width, '-'), std::string(bare_width, '-'),
      std::string(ratio_width, '-'), std::string(goal_width, '-'), "------");
  for (const bench::figure& f : figures) row(f.name, f.value, f.bare, f.ratio, f.goal, f.verdict);
  for (const std::string& note : notes) std::printf("note: %s\n", note.c_str());
  if (!measured) {
    std::fprintf(stderr,
                 "ostrovane_bench: some figures of the programs could not be measured (see the notes)\n");
    return 1;
  }
  return 0;
}
