// Placeholder until the X11 dialog lands: the hook, else standard error and the default answer.
#include <cstdio>
#include <mutex>

#include "platform/platform.h"

namespace platform {

namespace {
std::mutex hook_mutex;
std::function<box_result(const std::string&, const std::string&, box_buttons)> box_hook;
}  // namespace

void set_message_box_hook(std::function<box_result(const std::string&, const std::string&, box_buttons)> hook) {
  std::lock_guard<std::mutex> guard(hook_mutex);
  box_hook = std::move(hook);
}

box_result message_box(const std::string& title, const std::string& text, box_buttons buttons) {
  std::function<box_result(const std::string&, const std::string&, box_buttons)> hook;
  {
    std::lock_guard<std::mutex> guard(hook_mutex);
    hook = box_hook;
  }
  if (hook) return hook(title, text, buttons);
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  return buttons == box_buttons::ok ? box_result::ok : box_result::yes;
}

}  // namespace platform
