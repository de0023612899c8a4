// Users for tests that run something under a limit on processes.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace test_users {

// A user id that runs no task now, from /proc. The limit on processes counts every task of the
// user, so a test that runs something under such a limit runs it as a user of its own: the limit
// then leaves the room the test means, whatever else runs at the same time. The candidates start
// from the test's process id, so that tests running side by side take different users.
inline uid_t unused_user_id() {
  std::set<uid_t> used;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Uid:", 0) == 0)
        used.insert(static_cast<uid_t>(std::strtoul(line.c_str() + 4, nullptr, 10)));
    }
  }
  uid_t candidate = 40000 + static_cast<uid_t>(getpid() % 20000);
  while (used.count(candidate)) ++candidate;
  return candidate;
}

}  // namespace test_users
