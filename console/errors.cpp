// Raising errors and reporting them: the critical error table, the error message table and the
// error dialog.
#include "console/errors.h"

#include <iterator>
#include <new>
#include <string>

#include "console/state.h"
#include "console/statement_events.h"
#include "platform/message_box.h"
#include "platform/process.h"

namespace console {

// Where the error was raised. show_error_dialog reports include_line and include_file when
// include_line is nonzero, and otherwise line in the "main module".
error_location_words error_location{};

namespace {

// One table entry. Lookups scan a table from its start and compare the number, so a number with no
// entry has no text.
struct numbered_text {
  uint32_t number;
  const char* text;
};

// Critical numbers outside the "Out of memory" range. The ones besides 11 and 257 belong to
// facilities that this program does not have; nothing in it raises them.
constexpr numbered_text critical_texts[] = {
    {11, "Division by zero"},
    {256, "Out of stack space"},
    {257, "Out of memory"},
    {259, "Library not found"},
    {260, "Library function not found"},
    {261, "Library could not be loaded"},
    {262, "Feature not supported on this system"},
    {263, "Sound device unavailable"},
    {270, "Image could not be loaded"},
    {271, "Font could not be loaded"},
};

// Critical "Out of memory" numbers: each has its own title, "Critical Error #2" to "#18".
constexpr int32_t first_out_of_memory_critical = 502;
constexpr int32_t last_out_of_memory_critical = 518;
constexpr const char* out_of_memory_titles[] = {
    "Critical Error #2",  "Critical Error #3",  "Critical Error #4",  "Critical Error #5",
    "Critical Error #6",  "Critical Error #7",  "Critical Error #8",  "Critical Error #9",
    "Critical Error #10", "Critical Error #11", "Critical Error #12", "Critical Error #13",
    "Critical Error #14", "Critical Error #15", "Critical Error #16", "Critical Error #17",
    "Critical Error #18",
};
// Keeps exactly one title per number in the range: 518 - 502 + 1 = 17.
static_assert(std::size(out_of_memory_titles) ==
              last_out_of_memory_critical - first_out_of_memory_critical + 1);

// Run-time error texts. error_message answers "Unprintable error" for a number without an entry,
// such as 11 or 15.
constexpr numbered_text error_messages[] = {
    {1, "NEXT without FOR"},
    {2, "Syntax error"},
    {3, "RETURN without GOSUB"},
    {4, "Out of DATA"},
    {5, "Illegal function call"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {8, "Label not defined"},
    {9, "Subscript out of range"},
    {10, "Duplicate definition"},
    {12, "Illegal in direct mode"},
    {13, "Type mismatch"},
    {14, "Out of string space"},
    {16, "String formula too complex"},
    {17, "Cannot continue"},
    {18, "Function not defined"},
    {19, "No RESUME"},
    {20, "RESUME without error"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {26, "FOR without NEXT"},
    {27, "Out of paper"},
    {29, "WHILE without WEND"},
    {30, "WEND without WHILE"},
    {33, "Duplicate label"},
    {35, "Subprogram not defined"},
    {37, "Argument-count mismatch"},
    {38, "Array not defined"},
    {40, "Variable required"},
    {50, "FIELD overflow"},
    {51, "Internal error"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {56, "FIELD statement active"},
    {57, "Device I/O error"},
    {58, "File already exists"},
    {59, "Bad record length"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {63, "Bad record number"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {69, "Communication-buffer overflow"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {73, "Feature unavailable"},
    {74, "Rename across disks"},
    {75, "Path/File access error"},
    {76, "Path not found"},
    {258, "Invalid handle"},
    {300, "Memory region out of range"},
    {301, "Invalid size"},
    {302, "Source memory region out of range"},
    {303, "Destination memory region out of range"},
    {304, "Source and destination memory regions out of range"},
    {305, "Source memory has been freed"},
    {306, "Destination memory has been freed"},
    {307, "Memory already freed"},
    {308, "Memory has been freed"},
    {309, "Memory not initialized"},
    {310, "Source memory not initialized"},
    {311, "Destination memory not initialized"},
    {312, "Source and destination memory not initialized"},
    {313, "Source and destination memory have been freed"},
};

// Pending errors from 300 to 313 get a "Critical Error #" dialog with only OK, after which the
// process ends. Other numbers get the yes/no "Continue?" dialog.
constexpr uint32_t first_critical_dialog_error = 300;
constexpr uint32_t last_critical_dialog_error = 313;

}  // namespace

// Returns whether n is critical and, if so, its box title and text. Either out-pointer may be null
// to test only. The 502–518 range is checked first, so those numbers never reach critical_texts.
bool critical_error_box(int32_t n, const char** title, const char** text) {
  const char* found_title = nullptr;
  const char* found_text = nullptr;
  if (n >= first_out_of_memory_critical && n <= last_out_of_memory_critical) {
    found_title = out_of_memory_titles[n - first_out_of_memory_critical];
    found_text = "Out of memory";
  } else {
    for (const numbered_text& entry : critical_texts) {
      if (static_cast<int32_t>(entry.number) != n) continue;
      // Only 257 gets the numbered title "Critical Error #1"; for example 11 gives "Critical
      // Error" with "Division by zero".
      found_title = n == 257 ? "Critical Error #1" : "Critical Error";
      found_text = entry.text;
    }
  }
  if (found_text == nullptr) return false;
  if (title != nullptr) *title = found_title;
  if (text != nullptr) *text = found_text;
  return true;
}

const char* error_message(uint32_t n) {
  for (const numbered_text& entry : error_messages) {
    if (entry.number == n) return entry.text;
  }
  return "Unprintable error";
}

// A critical n shows its box and ends the process. Otherwise n becomes the pending error unless
// one is already pending. The return value is the error pending afterwards, either n or the
// earlier one.
int32_t post_error(int32_t n) {
  const char* title = nullptr;
  const char* text = nullptr;
  if (critical_error_box(n, &title, &text)) {
    platform::message_box(title, text, platform::box_buttons::ok);
    platform::end_process(0);
  }
  // A zero or negative number is reported as 5, "Illegal function call". For example,
  // post_error(-3) posts 5.
  if (n <= 0) n = error_illegal_function_call;
  // Errors may be raised on the initial thread during start-up as well as on the program
  // thread; the exchange keeps the first one whichever thread comes second.
  int32_t pending = 0;
  if (!pending_error.compare_exchange_strong(pending, n)) return pending;
  // Raised only by the call that set the pending error, so a losing second error changes nothing.
  event_flag = 1;
  return n;
}

void show_error_dialog() {
  // Read as unsigned, so a pending number is compared with the dialog range and the message table
  // as a positive value.
  auto pending = static_cast<uint32_t>(pending_error.load());
  bool critical = pending >= first_critical_dialog_error && pending <= last_critical_dialog_error;

  uint32_t line = error_location.line;
  const char* module = "main module";
  if (error_location.include_line != 0) {
    line = error_location.include_line;
    module = error_location.include_file != nullptr ? error_location.include_file : "";
  }

  std::string title;
  std::string text;
  // If the strings cannot be built, the process ends without any box.
  try {
    title = (critical ? "Critical Error #" : "Unhandled Error #") + std::to_string(pending);
    text = "Line: " + std::to_string(line) + " (in " + module + ")\n" + error_message(pending) +
           (critical ? "" : "\nContinue?");
  } catch (const std::bad_alloc&) {
    platform::end_process(0);
  }

  if (critical) {
    platform::message_box(title, text, platform::box_buttons::ok);
    platform::end_process(0);
  }
  // "Yes" falls through and clears the pending error. "No" first sets close_request and then parks
  // the program thread.
  const platform::box_result answer = platform::message_box(title, text, platform::box_buttons::yes_no);
  if (answer == platform::box_result::no) {
    close_request = 1;
    park_program_thread();
  }
  // The shutdown closes an open dialog; the program then stops here instead of going on.
  if (stop_flag.load() != 0) park_program_thread();
  // Cleared only after the dialog, so until then post_error's exchange keeps every later error
  // out; after this, the next error can become pending.
  pending_error = 0;
}

}  // namespace console
