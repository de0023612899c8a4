// Preloaded into the program by a test: stands in for the OpenGL dispatch library giving up inside
// glXSwapBuffers, which calls exit(-1) when an allocation fails there. The third swap exits; the
// others go to the real function.
#include <dlfcn.h>

#include <cstdlib>

struct _XDisplay;
using swap_function = void (*)(_XDisplay*, unsigned long);

extern "C" void glXSwapBuffers(_XDisplay* display, unsigned long drawable) {
  static int swaps = 0;
  if (++swaps == 3) std::exit(-1);
  const auto real = reinterpret_cast<swap_function>(dlsym(RTLD_NEXT, "glXSwapBuffers"));
  if (real != nullptr) real(display, drawable);
}
