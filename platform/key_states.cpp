// Placeholder until the X11 reading lands: the hook, else nothing held or toggled.
#include <mutex>

#include "platform/platform.h"

namespace platform {

namespace {
std::mutex hook_mutex;
std::function<key_states()> states_hook;
}  // namespace

void set_key_states_hook(std::function<key_states()> hook) {
  std::lock_guard<std::mutex> guard(hook_mutex);
  states_hook = std::move(hook);
}

key_states query_key_states() {
  std::function<key_states()> hook;
  {
    std::lock_guard<std::mutex> guard(hook_mutex);
    hook = states_hook;
  }
  if (hook) return hook();
  return key_states{};
}

}  // namespace platform
