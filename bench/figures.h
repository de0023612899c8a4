// The figures that the benchmark executable gathers and prints as one table.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace bench {

// One line of the table: what was measured, the value with its unit, and the goal (empty when
// there is none). A figure of the live program measured beside the bare window has the bare
// window's value too, and their ratio where the goal is one. Figures are reported, never judged by
// the exit status.
struct figure {
  figure(std::string figure_name, std::string figure_value, std::string figure_goal = "",
         std::string figure_verdict = "", std::string bare_value = "", std::string bare_ratio = "")
      : name(std::move(figure_name)),
        value(std::move(figure_value)),
        goal(std::move(figure_goal)),
        verdict(std::move(figure_verdict)),
        bare(std::move(bare_value)),
        ratio(std::move(bare_ratio)) {}

  std::string name;
  std::string value;
  std::string goal;
  std::string verdict;  // "met", "missed" or empty
  std::string bare;     // the bare window's value, or empty
  std::string ratio;    // value / bare, or empty
};

// The in-process console benchmarks (Google Benchmark): frame composition against a plain copy,
// and the key loop's memory. The console is set up first.
std::vector<figure> console_figures(int argc, char** argv);

// The real program in the X server named by DISPLAY, beside the bare window (bare_window) in the
// same server: key to pixel, wake-ups and processor use at its three waits and with the start-up
// error box open, start-up time. The figures are added to figures, and lines that explain them to
// notes. False when something could not be measured (no X server or extension, a window that did
// not appear, no press seen).
bool live_program_figures(const std::string& program, const std::string& bare_window,
                          std::vector<figure>& figures, std::vector<std::string>& notes);

// Formats a number with the given digits after the point.
std::string fixed(double value, int decimals);

}  // namespace bench
