// The test binaries' main: every case runs in a process of its own. The console starts once per
// process and keeps its state words, pages, threads and window until the process ends, so a case
// that follows another in the same process would meet what the first one left. Run with one case
// selected (as CTest and a debugger run it), the case runs here, in this process; run with more
// (no arguments, a wider --gtest_filter, --gtest_repeat), this process runs each selected case in
// a child of its own, one after the other, and reports which of them failed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Set in a child's environment: the child runs its one case itself.
constexpr const char* child_marker = "OSTROVANE_TEST_CASE_CHILD";

// Whether the text matches the pattern, with '*' for any run of characters and '?' for one.
bool matches_pattern(const char* pattern, const char* text) {
  for (;; ++pattern, ++text) {
    switch (*pattern) {
      case '\0':
        return *text == '\0';
      case '?':
        if (*text == '\0') return false;
        break;
      case '*':
        for (;; ++text) {
          if (matches_pattern(pattern + 1, text)) return true;
          if (*text == '\0') return false;
        }
      default:
        if (*pattern != *text) return false;
    }
  }
}

// Whether the name matches one of the ':'-separated patterns.
bool matches_any(const std::string& patterns, const std::string& name) {
  size_t start = 0;
  while (true) {
    const size_t end = patterns.find(':', start);
    const std::string pattern = patterns.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (matches_pattern(pattern.c_str(), name.c_str())) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// Whether GoogleTest's filter selects the case: positive patterns, then after a '-' the negative
// ones; no positive pattern selects every case.
bool filter_selects(const std::string& filter, const std::string& name) {
  const size_t dash = filter.find('-');
  std::string positive = filter.substr(0, dash);
  const std::string negative = dash == std::string::npos ? "" : filter.substr(dash + 1);
  if (positive.empty()) positive = "*";
  return matches_any(positive, name) && !(negative.size() && matches_any(negative, name));
}

bool is_disabled(const std::string& name) {
  return name.rfind("DISABLED_", 0) == 0 || name.find(".DISABLED_") != std::string::npos;
}

// The full names of the cases that this run selects, in GoogleTest's order.
std::vector<std::string> selected_cases() {
  const std::string filter = GTEST_FLAG_GET(filter);
  const bool with_disabled = GTEST_FLAG_GET(also_run_disabled_tests);
  std::vector<std::string> names;
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const testing::TestSuite& suite = *unit.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      const std::string name = std::string(suite.name()) + "." + suite.GetTestInfo(j)->name();
      if (filter_selects(filter, name) && (with_disabled || !is_disabled(name))) names.push_back(name);
    }
  }
  return names;
}

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Runs the one case in a child: this program again, with the arguments it was given less those
// that select, repeat or write a report of the whole run. Returns the child's wait status, or -1.
int run_case_in_child(const std::vector<std::string>& arguments, const std::string& name) {
  std::vector<std::string> child_arguments;
  for (const std::string& argument : arguments) {
    const char* text = argument.c_str();
    if (!starts_with(text, "--gtest_filter=") && !starts_with(text, "--gtest_repeat=") &&
        !starts_with(text, "--gtest_output=") && !starts_with(text, "--gtest_shuffle") &&
        !starts_with(text, "--gtest_random_seed="))
      child_arguments.push_back(argument);
  }
  child_arguments.push_back("--gtest_filter=" + name);
  child_arguments.push_back("--gtest_repeat=1");
  std::vector<char*> argv;
  for (std::string& argument : child_arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    setenv(child_marker, "1", 1);
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

std::string describe_end(int status) {
  if (status == -1) return "could not be started";
  if (WIFSIGNALED(status)) return std::string("died by signal ") + std::to_string(WTERMSIG(status)) + " (" +
                                  strsignal(WTERMSIG(status)) + ")";
  return "ended with status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  testing::InitGoogleTest(&argc, argv);

  const std::vector<std::string> cases = selected_cases();
  const int repeat = GTEST_FLAG_GET(repeat);
  const bool one_run = cases.size() <= 1 && (repeat == 1 || repeat == 0 || cases.empty());
  if (std::getenv(child_marker) || GTEST_FLAG_GET(list_tests) || one_run) return RUN_ALL_TESTS();

  std::vector<std::string> failed;
  int runs = 0;
  for (int round = 0; repeat < 0 || round < repeat; ++round) {
    for (const std::string& name : cases) {
      const int status = run_case_in_child(arguments, name);
      ++runs;
      if (status != 0) {
        failed.push_back(name + ": " + describe_end(status));
        std::printf("[  FAILED  ] %s %s\n", name.c_str(), describe_end(status).c_str());
        if (GTEST_FLAG_GET(break_on_failure) || GTEST_FLAG_GET(fail_fast)) break;
      }
    }
    if (!failed.empty() && (GTEST_FLAG_GET(break_on_failure) || GTEST_FLAG_GET(fail_fast))) break;
  }

  std::printf("\n[==========] %d case runs, each in a process of its own: %d passed, %zu failed.\n", runs,
              runs - static_cast<int>(failed.size()), failed.size());
  for (const std::string& line : failed) std::printf("[  FAILED  ] %s\n", line.c_str());
  std::fflush(stdout);
  return failed.empty() ? 0 : 1;
}
