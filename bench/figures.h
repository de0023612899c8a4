// The figures that the benchmark executable gathers and prints as one table.
#pragma once

#include <string>
#include <vector>

namespace bench {

// One line of the table: what was measured, the value with its unit, and the goal (empty when
// there is none). Figures are reported, never judged by the exit status.
struct figure {
  std::string name;
  std::string value;
  std::string goal;
  std::string verdict;  // "met", "missed" or empty
};

// The in-process console benchmarks (Google Benchmark): frame composition against a plain copy,
// and the key loop's memory. The console is set up first.
std::vector<figure> console_figures(int argc, char** argv);

// The real program in the X server named by DISPLAY: start-up time, processor use at its three
// waits and key latency. Lines explaining a missed goal go to notes.
std::vector<figure> live_program_figures(const std::string& program, std::vector<std::string>& notes);

// Formats a number with the given digits after the point.
std::string fixed(double value, int decimals);

}  // namespace bench
