// The frame's texture and its drawing with OpenGL.
#include "platform/frame_drawing.h"

// GLEW must come before every other OpenGL header.
#include <GL/glew.h>

#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace platform {

namespace {

// The frame texture; its size may be padded to powers of two.
struct frame_texture {
  GLuint name = 0;
  int32_t texture_width = 0, texture_height = 0;
  int32_t image_width = 0, image_height = 0;
  // The order of the frame whose pixels the texture holds, and of a frame whose texture could not
  // be made, so that it is tried only once.
  int64_t order = -1;
  int64_t failed_order = -1;
};
frame_texture texture;
GLuint black_texture = 0;

void clear_gl_errors() {
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

uint32_t next_power_of_two(uint32_t value) {
  uint32_t power = 1;
  while (power < value && power < (1u << 30)) power <<= 1;
  return power;
}

void take_texture(GLuint name, const frame_image& frame, int32_t texture_width, int32_t texture_height) {
  if (texture.name) glDeleteTextures(1, &texture.name);
  texture.name = name;
  texture.image_width = frame.width;
  texture.image_height = frame.height;
  texture.texture_width = texture_width;
  texture.texture_height = texture_height;
}

// The frame copied into the top-left corner of a buffer of powers of two; empty when there is no
// memory for it.
std::vector<uint32_t> padded_pixels(const frame_image& frame, uint32_t padded_width, uint32_t padded_height) {
  std::vector<uint32_t> padded;
  try {
    padded.assign(size_t(padded_width) * padded_height, 0);
  } catch (const std::bad_alloc&) {
    padded.clear();
  }
  for (int32_t row = 0; !padded.empty() && row < frame.height; ++row) {
    std::copy(frame.pixels + size_t(row) * frame.width, frame.pixels + size_t(row + 1) * frame.width,
              padded.begin() + size_t(row) * padded_width);
  }
  return padded;
}

// Makes a texture from the frame's pixels: as they are, padded to powers of two when that fails,
// and through gluBuild2DMipmaps as the last resort. The texture in use is replaced only when the
// new one could be made.
draw_outcome upload_frame_texture(const frame_image& frame) {
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  clear_gl_errors();
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, frame.width, frame.height, 0, GL_BGRA, GL_UNSIGNED_BYTE,
               frame.pixels);
  // OpenGL's error of the latest attempt that raised one: each read of glGetError clears it.
  GLenum error = glGetError();
  if (error == GL_NO_ERROR) {
    take_texture(name, frame, frame.width, frame.height);
    return {};
  }
  const uint32_t padded_width = next_power_of_two(static_cast<uint32_t>(frame.width));
  const uint32_t padded_height = next_power_of_two(static_cast<uint32_t>(frame.height));
  const std::vector<uint32_t> padded = padded_pixels(frame, padded_width, padded_height);
  if (!padded.empty()) {
    clear_gl_errors();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(padded_width),
                 static_cast<GLsizei>(padded_height), 0, GL_BGRA, GL_UNSIGNED_BYTE, padded.data());
    const GLenum padded_error = glGetError();
    if (padded_error == GL_NO_ERROR) {
      take_texture(name, frame, static_cast<int32_t>(padded_width), static_cast<int32_t>(padded_height));
      return {};
    }
    error = padded_error;
  }
  clear_gl_errors();
  if (gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGBA, frame.width, frame.height, GL_BGRA, GL_UNSIGNED_BYTE,
                        frame.pixels) == 0) {
    take_texture(name, frame, frame.width, frame.height);
    return {};
  }
  // The number reported is OpenGL's own error, not the GLU result code. GLU fails with codes of its
  // own (no memory for its copies, a size it cannot take) that leave OpenGL no error: the number
  // is then the error of the upload before it, never 0.
  const GLenum mipmap_error = glGetError();
  if (mipmap_error != GL_NO_ERROR) error = mipmap_error;
  draw_outcome failed;
  failed.upload_failed = true;
  failed.gl_error = static_cast<int32_t>(error);
  glDeleteTextures(1, &name);
  return failed;
}

// Draws a texture over a rectangle of window pixels, with texture coordinates from (s1, t1) to
// (s2, t2).
void draw_textured_rectangle(GLuint name, float x1, float y1, float x2, float y2, float s1, float t1,
                             float s2, float t2, bool smoothing) {
  glBindTexture(GL_TEXTURE_2D, name);
  const GLint filter = smoothing ? GL_LINEAR : GL_NEAREST;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  const GLfloat vertices[] = {x1, y1, x2, y1, x2, y2, x1, y1, x2, y2, x1, y2};
  const GLfloat coordinates[] = {s1, t1, s2, t1, s2, t2, s1, t1, s2, t2, s1, t2};
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glVertexPointer(2, GL_FLOAT, 0, vertices);
  glTexCoordPointer(2, GL_FLOAT, 0, coordinates);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
}

void draw_black_strips(const frame_placement& p, int32_t window_width, int32_t window_height) {
  if (!black_texture) {
    const uint32_t black = 0xFF000000u;
    glGenTextures(1, &black_texture);
    glBindTexture(GL_TEXTURE_2D, black_texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_BGRA, GL_UNSIGNED_BYTE, &black);
  }
  const float ww = static_cast<float>(window_width);
  const float wh = static_cast<float>(window_height);
  if (p.x1 > 0) {
    draw_textured_rectangle(black_texture, 0, 0, static_cast<float>(p.x1), wh, 0, 0, 1, 1, false);
    draw_textured_rectangle(black_texture, static_cast<float>(p.x2 + 1), 0, ww, wh, 0, 0, 1, 1, false);
  }
  if (p.y1 > 0) {
    draw_textured_rectangle(black_texture, 0, 0, ww, static_cast<float>(p.y1), 0, 0, 1, 1, false);
    draw_textured_rectangle(black_texture, 0, static_cast<float>(p.y2 + 1), ww, wh, 0, 0, 1, 1, false);
  }
}

// Window pixels, origin at the top-left corner, y growing downwards, over the whole window.
void set_up_window_coordinates(int32_t window_width, int32_t window_height, bool framebuffer_objects) {
  if (framebuffer_objects && glBindFramebufferEXT) glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  glViewport(0, 0, window_width, window_height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, window_width, window_height, 0, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// The texture's image over the placement rectangle: the rectangle's edges as the frame's pixels
// scaled, and texture coordinates a hundredth of a pixel inside the image's edges.
void draw_texture_at(const frame_placement& p) {
  const float left = static_cast<float>(p.x1);
  const float top = static_cast<float>(p.y1);
  const float width = std::trunc(static_cast<float>(texture.image_width) * p.scale_x + 0.99f);
  const float height = std::trunc(static_cast<float>(texture.image_height) * p.scale_y + 0.99f);
  const float texture_width = static_cast<float>(texture.texture_width);
  const float texture_height = static_cast<float>(texture.texture_height);
  const float s1 = 0.01f / texture_width;
  const float t1 = 0.01f / texture_height;
  const float s2 = (static_cast<float>(texture.image_width) - 1 + 0.99f) / texture_width;
  const float t2 = (static_cast<float>(texture.image_height) - 1 + 0.99f) / texture_height;
  draw_textured_rectangle(texture.name, left, top, left + width, top + height, s1, t1, s2, t2, p.smoothing);
}

}  // namespace

draw_outcome draw_frame(const frame_image& frame, const frame_placement& placement, int32_t window_width,
                        int32_t window_height, bool framebuffer_objects) {
  set_up_window_coordinates(window_width, window_height, framebuffer_objects);
  draw_outcome outcome;
  if (frame.order != texture.order && frame.order != texture.failed_order) {
    outcome = upload_frame_texture(frame);
    if (outcome.upload_failed) {
      texture.failed_order = frame.order;
      // The texture that failed is gone; the one in use stays bound for the picture drawn with it.
      if (texture.name) glBindTexture(GL_TEXTURE_2D, texture.name);
    } else {
      texture.order = frame.order;
    }
  }
  if (!texture.name) {
    outcome.no_texture = true;
    return outcome;
  }
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glEnable(GL_ALPHA_TEST);
  glAlphaFunc(GL_ALWAYS, 0.0f);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  draw_texture_at(placement);
  if (placement.strips) draw_black_strips(placement, window_width, window_height);
  glDisable(GL_TEXTURE_2D);
  return outcome;
}

}  // namespace platform
