// The frame's texture upload and the OpenGL error number that its failure reports, against a fake
// driver: this executable defines the texture calls itself, so the drawing code calls these
// instead of the OpenGL library's (its other calls find no context and do nothing).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/frame_drawing.h"

namespace {

constexpr unsigned int gl_invalid_enum = 0x0500;
constexpr unsigned int gl_out_of_memory = 0x0505;
constexpr int glu_out_of_memory = 100902;

// What the fake driver does with each kind of upload.
struct fake_driver {
  unsigned int plain_error = 0;    // glTexImage2D at the frame's size
  unsigned int padded_error = 0;   // glTexImage2D at the size padded to powers of two
  int mipmaps_result = 0;          // gluBuild2DMipmaps' result
  unsigned int mipmaps_error = 0;  // the OpenGL error that gluBuild2DMipmaps leaves
  unsigned int pending = 0;
  std::vector<int> upload_widths;
  unsigned int next_name = 1;
};
fake_driver driver;

}  // namespace

extern "C" {
void glGenTextures(int count, unsigned int* names) {
  for (int i = 0; i < count; ++i) names[i] = driver.next_name++;
}
void glDeleteTextures(int, const unsigned int*) {}
void glTexImage2D(unsigned int, int, int, int width, int, int, unsigned int, unsigned int, const void*) {
  driver.upload_widths.push_back(width);
  if (width <= 1) return;  // the black strips' texture
  const unsigned int error = (width & (width - 1)) == 0 ? driver.padded_error : driver.plain_error;
  if (error != 0 && driver.pending == 0) driver.pending = error;
}
unsigned int glGetError() {
  const unsigned int error = driver.pending;
  driver.pending = 0;
  return error;
}
int gluBuild2DMipmaps(unsigned int, int, int, int, unsigned int, unsigned int, const void*) {
  if (driver.mipmaps_error != 0 && driver.pending == 0) driver.pending = driver.mipmaps_error;
  return driver.mipmaps_result;
}
}

namespace {

struct upload_case {
  const char* name;
  unsigned int plain_error, padded_error;
  int mipmaps_result;
  unsigned int mipmaps_error;
  bool failed;
  int32_t reported_error;
};

void PrintTo(const upload_case& c, std::ostream* out) { *out << c.name; }

class FrameUpload : public ::testing::TestWithParam<upload_case> {};

// A 640 x 480 frame (padded: 1024 x 512) drawn in a 640 x 480 window.
platform::draw_outcome draw_new_frame(int64_t order) {
  static std::vector<uint32_t> pixels(640 * 480, 0xFF000000u);
  const platform::frame_image frame{pixels.data(), 640, 480, order};
  const platform::frame_placement placement{0, 0, 639, 479, 640, 480, 1.0f, 1.0f, false, false};
  return platform::draw_frame(frame, placement, 640, 480, false);
}

TEST_P(FrameUpload, FailureReportsOpenGLsErrorOfTheLastAttemptThatRaisedOne) {
  const upload_case& c = GetParam();
  driver = fake_driver{};
  driver.plain_error = c.plain_error;
  driver.padded_error = c.padded_error;
  driver.mipmaps_result = c.mipmaps_result;
  driver.mipmaps_error = c.mipmaps_error;
  // A frame the drawing has not met before (the cases may share a process).
  static int64_t order = 100;
  const platform::draw_outcome outcome = draw_new_frame(++order);
  EXPECT_EQ(outcome.upload_failed, c.failed);
  EXPECT_EQ(outcome.gl_error, c.reported_error);
}

INSTANTIATE_TEST_SUITE_P(
    Attempts, FrameUpload,
    ::testing::Values(
        upload_case{"plain_upload_works", 0, 0, 0, 0, false, 0},
        upload_case{"padded_upload_works", gl_out_of_memory, 0, 0, 0, false, 0},
        upload_case{"mipmaps_work", gl_out_of_memory, gl_out_of_memory, 0, 0, false, 0},
        // GLU's own failure leaves OpenGL no error: the padded upload's error is the one reported.
        upload_case{"glu_out_of_memory", gl_out_of_memory, gl_out_of_memory, glu_out_of_memory, 0, true,
                    static_cast<int32_t>(gl_out_of_memory)},
        upload_case{"mipmaps_raise_their_own_error", gl_out_of_memory, gl_out_of_memory, glu_out_of_memory,
                    gl_invalid_enum, true, static_cast<int32_t>(gl_invalid_enum)}),
    [](const ::testing::TestParamInfo<upload_case>& info) { return std::string(info.param.name); });

// A frame whose texture could not be made is tried once; a newer frame is tried again, and once
// it is made the failed one's picture is drawn with it.
TEST(FrameUploadRetry, AFailedFrameIsTriedOnceAndANewerOneAgain) {
  driver = fake_driver{};
  driver.plain_error = driver.padded_error = gl_out_of_memory;
  driver.mipmaps_result = glu_out_of_memory;
  EXPECT_TRUE(draw_new_frame(1).upload_failed);
  const size_t uploads = driver.upload_widths.size();
  EXPECT_FALSE(draw_new_frame(1).upload_failed);
  EXPECT_EQ(driver.upload_widths.size(), uploads) << "the same frame is not uploaded again";
  driver.plain_error = 0;
  const platform::draw_outcome outcome = draw_new_frame(2);
  EXPECT_FALSE(outcome.upload_failed);
  EXPECT_FALSE(outcome.no_texture);
}

}  // namespace
