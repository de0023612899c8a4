// Helper processes of a test (X servers, window managers, the program, xdotool) that die with
// the test: however the test process ends, by its last line, by _exit, by a crash or killed at a
// timeout, the kernel sends each child SIGKILL, so no run leaves a server or a program behind.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace test_support {

// Starts the command (looked up in PATH) with the descriptors moved as given (from, to) and the
// environment given (nullptr: ours). The child is killed when the thread that started it ends,
// which is how the kernel ties a child to its parent: start helpers from the test's own thread,
// which lives as long as the process. Returns the process id, or -1.
inline pid_t start_child(const std::vector<std::string>& arguments,
                         const std::vector<std::pair<int, int>>& descriptors = {}, char* const* envp = nullptr) {
  if (arguments.empty()) return -1;
  // Everything the child uses is made before the fork: between fork and exec a process that had
  // threads may only make plain system calls.
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  char* const* environment = envp != nullptr ? envp : environ;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;  // the parent, or -1 when the fork failed
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);  // already orphaned
  for (const auto& [from, to] : descriptors) {
    if (from == to) {
      fcntl(to, F_SETFD, 0);  // kept open across the exec
    } else if (dup2(from, to) < 0) {
      _exit(127);
    }
  }
  execvpe(argv[0], argv.data(), environment);
  _exit(127);
}

}  // namespace test_support
