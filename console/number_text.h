// Number text: integer and single-precision texts as new temporary text values.
#pragma once

#include <cstdint>

namespace console {

struct text_value;

text_value* int64_to_text(int64_t value);  // " 1411200", "-454967296"
text_value* int32_to_text(int32_t value);  // " 22050"
text_value* single_to_text(float value);   // " 5512.5", " .25", " 3E+07"

}  // namespace console
