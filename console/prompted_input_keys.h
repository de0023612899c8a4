// How prompted input acts on one key byte; for prompted_input.cpp and the checks that model an
// entry key by key (the fuzzer), so that both read one table.
#pragma once

#include <cstdint>

namespace console {

enum class entry_key_action {
  end_entry,     // Enter: the variable already holds the entry's value
  take_back,     // Backspace: the last byte goes; nothing on an empty entry
  queue_blanks,  // Tab: blanks up to the next multiple of 8, typed one by one
  bell_pause,    // the bell: a pause of 250 ms, nothing printed
  ignore,        // line feed, home, form feed and the four cursor controls: not printed
  append,        // any other byte: printed and kept while the entry stays valid
};

entry_key_action entry_key_action_of(uint8_t byte);

}  // namespace console
