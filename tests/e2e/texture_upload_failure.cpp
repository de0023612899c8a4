// Preloaded into the program by a test: every texture upload fails, as when the OpenGL driver has
// no memory left for one. glTexImage2D leaves an error and uploads nothing, and so does
// gluBuild2DMipmaps, which reports its failure.
#include <GL/gl.h>
#include <GL/glu.h>
#include <dlfcn.h>

extern "C" {

void glTexImage2D(GLenum target, GLint level, GLint internal_format, GLsizei width, GLsizei height,
                  GLint border, GLenum format, GLenum type, const void* pixels) {
  using upload_function = void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
  static_cast<void>(width);
  // A negative width is refused with GL_INVALID_VALUE.
  if (const auto real = reinterpret_cast<upload_function>(dlsym(RTLD_NEXT, "glTexImage2D"))) {
    real(target, level, internal_format, -1, height, border, format, type, pixels);
  }
}

GLint gluBuild2DMipmaps(GLenum target, GLint internal_format, GLsizei width, GLsizei height, GLenum format,
                        GLenum type, const void* pixels) {
  glTexImage2D(target, 0, internal_format, width, height, 0, format, type, pixels);
  return GLU_INVALID_VALUE;
}

}  // extern "C"
