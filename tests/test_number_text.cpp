// Number texts: integers and single-precision numbers as the program prints them.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "console/conventional_memory.h"
#include "console/number_text.h"
#include "console/state.h"
#include "console/text_store.h"
#include "support/console_fixture.h"

using namespace console;

namespace {

class NumberText : public ::testing::Test {
 protected:
  void SetUp() override { console_fixture::start_text_store(); }

  // Reads a result, checks that it is a listed temporary, and releases it.
  static std::string read(text_value* text) {
    EXPECT_TRUE(text->temporary);
    EXPECT_NE(text->temporary_index, 0u);
    std::string bytes(reinterpret_cast<const char*>(text->chars), static_cast<std::size_t>(text->length));
    free_text(text);
    return bytes;
  }
};

}  // namespace

TEST_F(NumberText, IntegerTexts) {
  struct {
    int64_t value;
    const char* expected;
  } wide[] = {
      {0, " 0"},
      {1411200, " 1411200"},
      {-454967296, "-454967296"},
      {INT64_MIN, "-9223372036854775808"},
      {INT64_MAX, " 9223372036854775807"},
  };
  for (const auto& c : wide) EXPECT_EQ(read(int64_to_text(c.value)), c.expected) << c.value;

  struct {
    int32_t value;
    const char* expected;
  } narrow[] = {
      {0, " 0"},
      {22050, " 22050"},
      {-22050, "-22050"},
      {INT32_MIN, "-2147483648"},
      {INT32_MAX, " 2147483647"},
  };
  for (const auto& c : narrow) EXPECT_EQ(read(int32_to_text(c.value)), c.expected) << c.value;
}

TEST_F(NumberText, SinglePrecisionTexts) {
  struct {
    float value;
    const char* expected;
  } cases[] = {
      // The routine's fractional lines.
      {11025.0f, " 11025"},
      {5512.5f, " 5512.5"},
      {2756.25f, " 2756.25"},
      {10285.5f, " 10285.5"},
      {5142.75f, " 5142.75"},
      {2571.375f, " 2571.375"},
      {1.0f, " 1"},
      {0.5f, " .5"},
      {0.25f, " .25"},
      {0.125f, " .125"},
      {-0.5f, "-.5"},
      {-0.25f, "-.25"},
      {-0.375f, "-.375"},
      {-1.5f, "-1.5"},
      {0.0f, " 0"},
      {-0.0f, " 0"},
      {30000000.0f, " 3E+07"},
      {15000000.0f, " 1.5E+07"},
      {7500000.0f, " 7500000"},
      {1073741824.0f, " 1.073742E+09"},
      {-1073741824.0f, "-1.073742E+09"},
      {-536870912.0f, "-5.368709E+08"},
      {-268435456.0f, "-2.684355E+08"},
      // Around the thresholds between the fixed and the exponent form.
      {1234567.0f, " 1234567"},
      {9999999.0f, " 9999999"},
      {10000000.0f, " 1E+07"},
      {12345678.0f, " 1.234568E+07"},
      {1500000.0f, " 1500000"},
      {123456.7f, " 123456.7"},
      {0.1f, " .1"},
      {std::nextafter(1.0f, 0.0f), " .9999999"},
      {1e-07f, " .0000001"},
      {1e-08f, " 1E-08"},
      {1.2e-07f, " 1.2E-07"},
      {0.0123456f, " .0123456"},
      {0.01234567f, " 1.234567E-02"},
      {-2.5e-09f, "-2.5E-09"},
      {3.4e+38f, " 3.4E+38"},
      {FLT_TRUE_MIN, " 1.401298E-45"},
      // Exact ties at the 7th significant digit go to the even digit in both formatting steps.
      {12345.625f, " 12345.62"},
      {12345.375f, " 12345.38"},
      {1234.5625f, " 1234.562"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(single_to_text(c.value)), c.expected) << c.value;
}

TEST_F(NumberText, ResultsAreTemporariesOfTheFixedRoom) {
  // The heap places each text with its room and the 32 spare bytes, whatever length it ends with.
  struct {
    text_value* (*make)();
    uint32_t room;
  } cases[] = {
      {[] { return int64_to_text(5); }, 20},
      {[] { return int32_to_text(5); }, 11},
      {[] { return single_to_text(5.0f); }, 16},
  };
  for (const auto& c : cases) {
    text_store_init();
    uint32_t mark = temporary_text_top();
    text_value* text = c.make();
    EXPECT_EQ(text->length, 2);
    EXPECT_EQ(text_store_figures_now().heap_used, c.room + 32);
    release_statement_temporaries(mark, 0);
    EXPECT_EQ(text_store_figures_now().heap_used, 0u);
  }
}
