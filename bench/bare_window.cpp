// The yardstick beside the program: a bare freeglut window of 640 x 480 that draws a new picture
// for every key and nothing else. Each key fills a 640 x 480 BGRA buffer with another colour,
// uploads it as a texture and draws it as one quad into the back buffer, which is then swapped:
// the same path from a key to the window's pixels that the program takes, without its console.
// Between keys it waits in the window library's event loop (no idle callback, no timer), so at
// rest it shows what a window that only waits for the X server costs.
//
// Usage: bare_window [X Y] (the window's top-left corner on the screen; 640, 0 when not given).
#include <GL/freeglut.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr int width = 640;
constexpr int height = 480;

std::vector<uint32_t> pixels(size_t(width) * height);
uint32_t key_count = 0;
GLuint texture = 0;

// Consecutive key counts give different colours in every 24-bit channel combination, so any
// pixel read back tells whether the picture of the last key is shown.
void fill_for_key_count() {
  const uint32_t colour = 0xFF000000u | ((0x203040u + key_count * 0x2F4F6Fu) & 0xFFFFFFu);
  for (uint32_t& pixel : pixels) pixel = colour;
}

void draw() {
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
  glClear(GL_COLOR_BUFFER_BIT);
  // Texture row 0 is the buffer's top row, so the quad's top edge takes texture coordinate 0.
  glBegin(GL_QUADS);
  glTexCoord2f(0, 1);
  glVertex2f(-1, -1);
  glTexCoord2f(1, 1);
  glVertex2f(1, -1);
  glTexCoord2f(1, 0);
  glVertex2f(1, 1);
  glTexCoord2f(0, 0);
  glVertex2f(-1, 1);
  glEnd();
  glutSwapBuffers();
}

void next_picture() {
  ++key_count;
  fill_for_key_count();
  glutPostRedisplay();
}

void character_key(unsigned char, int, int) { next_picture(); }
void special_key(int, int, int) { next_picture(); }

}  // namespace

int main(int argc, char** argv) {
  glutInit(&argc, argv);
  const int x = argc >= 3 ? std::atoi(argv[1]) : width;
  const int y = argc >= 3 ? std::atoi(argv[2]) : 0;
  glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGBA);
  glutInitWindowSize(width, height);
  glutInitWindowPosition(x, y);
  glutCreateWindow("bare window");

  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glEnable(GL_TEXTURE_2D);
  fill_for_key_count();

  glutDisplayFunc(draw);
  glutKeyboardFunc(character_key);
  glutSpecialFunc(special_key);
  glutMainLoop();
  return 0;
}
