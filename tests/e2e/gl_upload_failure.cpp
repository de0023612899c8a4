// Preloaded into the program by a test: stands in for a driver whose memory has run out for the
// frame's texture. Every texture upload of a frame-sized image (the plain one and the one padded to
// powers of two) fails with GL_OUT_OF_MEMORY, reported by glGetError as the driver would, and
// gluBuild2DMipmaps fails with GLU's own out-of-memory code, which leaves no OpenGL error. Small
// textures (the black strips) are made as usual.
#include <dlfcn.h>

#include <atomic>

using GLenum = unsigned int;
using GLint = int;
using GLsizei = int;

namespace {

constexpr GLenum out_of_memory = 0x0505;       // GL_OUT_OF_MEMORY
constexpr GLint glu_out_of_memory = 100902;    // GLU_OUT_OF_MEMORY
std::atomic<GLenum> pending_error{0};

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" void glTexImage2D(GLenum target, GLint level, GLint internal_format, GLsizei width, GLsizei height,
                             GLint border, GLenum format, GLenum type, const void* pixels) {
  if (width >= 64 && height >= 64) {
    pending_error = out_of_memory;
    return;
  }
  using function = void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
  if (const auto next = real<function>("glTexImage2D")) {
    next(target, level, internal_format, width, height, border, format, type, pixels);
  }
}

extern "C" GLenum glGetError() {
  const GLenum error = pending_error.exchange(0);
  if (error != 0) return error;
  using function = GLenum (*)();
  const auto next = real<function>("glGetError");
  return next ? next() : 0;
}

extern "C" GLint gluBuild2DMipmaps(GLenum, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*) {
  return glu_out_of_memory;
}
