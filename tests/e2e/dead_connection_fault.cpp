// Preloaded into the program by a test: stands in for a library that reads from a connection the
// X server has closed before Xlib has noticed, and faults, as the OpenGL driver's GLX code does
// when it reads a reply that never came. Once the server has hung up a connection, the next
// XPending or glXSwapBuffers on it writes to a page that may not be touched (a real SIGSEGV); until then
// both go to the real functions.
#include <dlfcn.h>
#include <poll.h>
#include <sys/mman.h>

struct _XDisplay;

namespace {

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void fault_if_hung_up(_XDisplay* display) {
  using connection_number_function = int (*)(_XDisplay*);
  const auto connection_number =
      reinterpret_cast<connection_number_function>(dlsym(RTLD_DEFAULT, "XConnectionNumber"));
  if (connection_number == nullptr || display == nullptr) return;
  pollfd look{connection_number(display), POLLIN | POLLRDHUP, 0};
  if (poll(&look, 1, 0) == 1 && (look.revents & (POLLHUP | POLLRDHUP | POLLERR))) {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
  }
}

}  // namespace

extern "C" int XPending(_XDisplay* display) {
  fault_if_hung_up(display);
  using function = int (*)(_XDisplay*);
  const auto next = real<function>("XPending");
  return next ? next(display) : 0;
}

extern "C" void glXSwapBuffers(_XDisplay* display, unsigned long drawable) {
  fault_if_hung_up(display);
  using function = void (*)(_XDisplay*, unsigned long);
  if (const auto next = real<function>("glXSwapBuffers")) next(display, drawable);
}
