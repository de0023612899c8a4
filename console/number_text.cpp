#include "console/number_text.h"

#include "console/text_store.h"

namespace console {

text_value* int64_to_text(int64_t) { return nullptr; }
text_value* int32_to_text(int32_t) { return nullptr; }
text_value* single_to_text(float) { return nullptr; }

}  // namespace console
