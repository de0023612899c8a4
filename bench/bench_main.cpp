// The benchmark executable: prints the machine and one table of figures for the console and the
// real program. Usage: ostrovane_bench [--program PATH] [--no-live] [Google Benchmark options]
// (PATH defaults to the ostrovane executable beside this one; --no-live skips the program).
#include <unistd.h>

#include <cstdio>
#include <cstring>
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

std::string program_beside(const char* argv0) {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string self = length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string(argv0);
  return self.substr(0, self.rfind('/') + 1) + "ostrovane";
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = program_beside(argv[0]);
  bool live = true;
  std::vector<char*> passed{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--program") == 0 && i + 1 < argc) {
      program = argv[++i];
    } else if (std::strcmp(argv[i], "--no-live") == 0) {
      live = false;
    } else {
      passed.push_back(argv[i]);
    }
  }
  int passed_count = static_cast<int>(passed.size());

  std::vector<bench::figure> figures = bench::console_figures(passed_count, passed.data());
  std::vector<std::string> notes;
  if (live) {
    for (bench::figure& f : bench::live_program_figures(program, notes)) figures.push_back(f);
  }

  std::printf("Machine: %u processors (nproc), %s\n", std::thread::hardware_concurrency(),
              cpu_model().c_str());
  if (live) std::printf("Program: %s\n", program.c_str());
  size_t name_width = 6, value_width = 5, goal_width = 4;
  for (const bench::figure& f : figures) {
    name_width = std::max(name_width, f.name.size());
    value_width = std::max(value_width, f.value.size());
    goal_width = std::max(goal_width, f.goal.size());
  }
  auto row = [&](const std::string& name, const std::string& value, const std::string& goal,
                 const std::string& verdict) {
    std::printf("%-*s  %-*s  %-*s  %s\n", static_cast<int>(name_width), name.c_str(),
                static_cast<int>(value_width), value.c_str(), static_cast<int>(goal_width), goal.c_str(),
                verdict.c_str());
  };
  row("figure", "value", "goal", "");
  row(std::string(name_width, '-'), std::string(value_width, '-'), std::string(goal_width, '-'), "------");
  for (const bench::figure& f : figures) row(f.name, f.value, f.goal, f.verdict);
  for (const std::string& note : notes) std::printf("note: %s\n", note.c_str());
  return 0;
}
