// The note-length routine run end to end through the headless console: keys typed as the
// window layer reports them, the page read back as rows of text.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>

#include "console/console.h"
#include "note_lengths/note_lengths.h"
#include "platform/message_box.h"
#include "support/harness.h"

namespace {

using namespace std::chrono_literals;

// The nine result labels, top row first; expected_screen pairs each with the number text at the
// same index in a case's array.
constexpr std::array<const char*, 9> labels = {
    "4 measures = ", "2 measures = ", "Measure = ",   "Whole note = ", "1/2 note = ",
    "1/4 note = ",   "1/8 note = ",   "1/16 note = ", "1/32 note = "};

// A result line: the label, blanks up to column 14, the number text (its sign position in
// column 15), one blank, "samples.".
std::string result_line(const std::string& label, const std::string& number) {
  // Example: "1/32 note = " is 12 characters, so resize adds two blanks; "2756.25" has no sign, so
  // a blank goes before it and the row becomes "1/32 note =    2756.25 samples.", as the whole-run
  // test expects.
  std::string line = label;
  line.resize(14, ' ');
  // A negative text puts its minus in column 15, so digits of either sign start at column 16.
  line += number[0] == '-' ? number : " " + number;
  return line + " samples.";
}

// The rows as the reader gives them back, without trailing blanks (so an empty entry leaves
// "Sample rate:").
std::string expected_screen(const std::string& sample_rate, const std::string& bpm,
                            const std::array<const char*, 9>& numbers) {
  // The prompt rows trail the entered text, so an empty entry would leave a trailing blank that
  // the reader never returns.
  const auto prompt_row = [](std::string row) {
    while (!row.empty() && row.back() == ' ') row.pop_back();
    return row + "\n";
  };
  // Fifteen rows: two title rows, the two prompts, the nine results (rows 5 to 13), an empty row
  // 14 and the quit line on row 15. They are joined by newlines, with none after the last row.
  std::string screen =
      "Ostrovane v1.0\nBy Quarnel\n" + prompt_row("Sample rate: " + sample_rate) + prompt_row("BPM: " + bpm);
  for (std::size_t i = 0; i < labels.size(); ++i) screen += result_line(labels[i], numbers[i]) + "\n";
  return screen + "\nPress any key to quit.";
}

// Types the two entries and waits for the result screen.
void run_to_result_screen(const std::string& sample_rate_keys, const std::string& bpm_keys) {
  // The routine needs the console running before it starts, and both must be running before any
  // key is typed.
  harness::start_console();
  harness::start_routine();
  harness::type_line(sample_rate_keys);
  harness::type_line(bpm_keys);
  // On timeout, the message dumps all 30 rows so the failure shows where the routine stopped.
  ASSERT_TRUE(harness::wait_for_row(15, "Press any key to quit.")) << harness::rows_text(1, 30);
}

// One table row: name becomes the test's suffix, and numbers holds the nine expected texts without
// the sign blank.
struct table_case {
  const char* name;
  const char* sample_rate;
  const char* bpm;
  std::array<const char*, 9> numbers;
};

// Makes failure messages show the case as its two entries rather than as raw bytes.
void PrintTo(const table_case& c, std::ostream* out) { *out << c.sample_rate << ", " << c.bpm; }

class NoteLengthTable : public testing::TestWithParam<table_case> {};

TEST_P(NoteLengthTable, PrintsTheNineLinesThenEndsAfterTwoKeys) {
  const table_case& c = GetParam();
  run_to_result_screen(c.sample_rate, c.bpm);
  EXPECT_EQ(harness::rows_text(1, 15), expected_screen(c.sample_rate, c.bpm, c.numbers));
  // Rows 16 to 30 are empty: fifteen empty rows joined by 14 newlines.
  EXPECT_EQ(harness::rows_text(16, 30), std::string(14, '\n'));

  // After a key leaves the result screen, the end prompt appears, but the table above it must be
  // unchanged.
  ASSERT_TRUE(harness::leave_result_screen('x'));
  EXPECT_EQ(harness::rows_text(1, 15), expected_screen(c.sample_rate, c.bpm, c.numbers))
      << "the end prompt leaves the results as they are";
  // No close request yet: only the answer to the end prompt leads to it.
  EXPECT_EQ(console::close_request.load(), 0);

  harness::type_keys("y");
  EXPECT_TRUE(harness::wait_for_close_request());
  EXPECT_TRUE(harness::wait_for_park());
}

// Worked case Cd: 44100×60 = 2646000 samples a minute, divided by 120 gives 22050 for a quarter.
// The integer lines multiply this (whole 88200, measure 352800, four measures 1411200), and the
// last three lines halve it as singles (11025, 5512.5, 2756.25). The tie cases show that
// 11025×60/120 = 5512.5 becomes 5512 and that 661500/40 = 16537.5 becomes 16538. ProductWraps
// gives 4×960000000 = 3840000000, which wraps in 32 bits to −454967296. In QuotientOutsideInt32,
// 2^29×60 wraps to −2^31, and that value times 4 wraps to 0.
INSTANTIATE_TEST_SUITE_P(
    Routine, NoteLengthTable,
    testing::Values(
        table_case{"Cd",
                   "44100",
                   "120",
                   {"1411200", "705600", "352800", "88200", "44100", "22050", "11025", "5512.5", "2756.25"}},
        table_case{
            "NonWholeBeat",
            "48000",
            "140",
            {"1316544", "658272", "329136", "82284", "41142", "20571", "10285.5", "5142.75", "2571.375"}},
        table_case{"TieRoundsDownToEven",
                   "11025",
                   "120",
                   {"352768", "176384", "88192", "22048", "11024", "5512", "2756", "1378", "689"}},
        table_case{"TieRoundsUpToEven",
                   "11025",
                   "40",
                   {"1058432", "529216", "264608", "66152", "33076", "16538", "8269", "4134.5", "2067.25"}},
        table_case{"ProductWraps",
                   "1000000",
                   "1",
                   {"-454967296", "1920000000", "960000000", "240000000", "120000000", "60000000", "3E+07",
                    "1.5E+07", "7500000"}},
        table_case{"NegativeRate",
                   "-44100",
                   "120",
                   {"-1411200", "-705600", "-352800", "-88200", "-44100", "-22050", "-11025", "-5512.5",
                    "-2756.25"}},
        table_case{"NegativeTempo",
                   "44100",
                   "-120",
                   {"-1411200", "-705600", "-352800", "-88200", "-44100", "-22050", "-11025", "-5512.5",
                    "-2756.25"}},
        table_case{"SamplesPerMinuteWraps",
                   "2147483647",
                   "1",
                   {"-3840", "-1920", "-960", "-240", "-120", "-60", "-30", "-15", "-7.5"}},
        table_case{
            "QuotientOutsideInt32",
            "536870912",
            "-1",
            {"0", "0", "0", "0", "0", "-2147483648", "-1.073742E+09", "-5.368709E+08", "-2.684355E+08"}},
        table_case{"ZeroTempo", "44100", "0", {"0", "0", "0", "0", "0", "0", "0", "0", "0"}},
        table_case{"ZeroByZero", "0", "0", {"0", "0", "0", "0", "0", "0", "0", "0", "0"}},
        table_case{"NegativeByZero", "-44100", "0", {"0", "0", "0", "0", "0", "0", "0", "0", "0"}},
        table_case{"TwoAndAHalfToTwo", "5", "120", {"128", "64", "32", "8", "4", "2", "1", ".5", ".25"}},
        table_case{"ThreeAndAHalfToFour", "7", "120", {"256", "128", "64", "16", "8", "4", "2", "1", ".5"}},
        table_case{"MinusTwoAndAHalfToMinusTwo",
                   "-5",
                   "120",
                   {"-128", "-64", "-32", "-8", "-4", "-2", "-1", "-.5", "-.25"}}),
    [](const testing::TestParamInfo<table_case>& info) { return info.param.name; });

// Entries left empty are read as zero, so every line shows 0.
TEST(Routine, EmptyEntriesGiveNineZeroLines) {
  run_to_result_screen("", "");
  const std::array<const char*, 9> zeros = {"0", "0", "0", "0", "0", "0", "0", "0", "0"};
  EXPECT_EQ(harness::rows_text(1, 15), expected_screen("", "", zeros));
}

// A special key, rather than a character, also leaves the result screen; its code here is only
// passed through to the harness.
TEST(Routine, AnExtendedKeyEndsTheKeyLoop) {
  run_to_result_screen("44100", "120");
  constexpr int32_t up = 101;
  ASSERT_TRUE(harness::leave_result_screen([] { harness::press_special(up); }));
  harness::type_keys("y");
  EXPECT_TRUE(harness::wait_for_close_request());
}

TEST(Routine, EarlyKeyEndsTheLoopAndKeysBeforeTheEndPromptAreDiscarded) {
  harness::start_console();
  harness::start_routine();
  harness::type_line("44100");
  // 'a' waits in the buffer for the key loop; 'b' is still waiting when the end prompt appears.
  harness::type_keys("120\rab");

  // Row 30 holds the end prompt. Row 15 proves that the early 'a' was taken by the key loop, not
  // by the prompt.
  ASSERT_TRUE(harness::wait_for_row(30, "Press any key to continue")) << harness::rows_text(1, 30);
  EXPECT_EQ(harness::row(15), "Press any key to quit.");
  // Once the buffer is empty, 'b' has been consumed. The pause gives a wrongly answered prompt
  // time to post its close request.
  ASSERT_TRUE(harness::wait_until([] { return console::keys_waiting() == 0; }));
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(console::close_request.load(), 0) << "a key typed before the prompt must not answer it";

  harness::type_keys("c");
  EXPECT_TRUE(harness::wait_for_close_request());
  EXPECT_TRUE(harness::wait_for_park());
}

// An error raised while the key loop polls is reported by the loop's own check (the test at line
// 25 or the key read at line 26, whichever statement it met); Yes polls on, No ends the program
// without the end prompt.
class KeyLoopError : public testing::TestWithParam<platform::box_result> {};

// The error is posted only once the program sleeps for a key. Posted earlier, it could be caught
// by the print statement's own check and reported with another line.
TEST_P(KeyLoopError, IsReportedWithTheLoopsLine) {
  run_to_result_screen("44100", "120");
  // The row shows while its print statement may still run to its own event check: the error is
  // posted once the key loop sleeps for a key.
  ASSERT_TRUE(harness::wait_until([] { return console::program_waits_for_key(); }));
  // Answers are set before the error is posted, so the dialog is answered as soon as it shows.
  harness::answer_dialogs_with(GetParam());
  console::post_error(53);
  ASSERT_TRUE(harness::wait_for_dialogs(1));
  const harness::dialog shown = harness::dialogs().front();
  EXPECT_EQ(shown.title, "Unhandled Error #53");
  EXPECT_TRUE(shown.text == "Line: 25 (in main module)\nFile not found\nContinue?" ||
              shown.text == "Line: 26 (in main module)\nFile not found\nContinue?")
      << shown.text;

  // With No, the program ends without the end prompt, so row 30 stays empty.
  if (GetParam() == platform::box_result::no) {
    EXPECT_TRUE(harness::wait_for_close_request());
    EXPECT_TRUE(harness::wait_for_park());
    EXPECT_EQ(harness::row(30), "");
    return;
  }
  // With Yes, the pending error is cleared and the key loop keeps waiting, so a key and the end
  // prompt still work as usual.
  ASSERT_TRUE(harness::wait_until([] { return console::pending_error.load() == 0; }));
  EXPECT_EQ(harness::row(30), "") << "the loop still waits for its key";
  ASSERT_TRUE(harness::leave_result_screen('x'));
  harness::type_keys("y");
  EXPECT_TRUE(harness::wait_for_close_request());
  // Continuing raises no second dialog.
  EXPECT_EQ(harness::dialogs().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Routine, KeyLoopError,
                         testing::Values(platform::box_result::yes, platform::box_result::no),
                         [](const testing::TestParamInfo<platform::box_result>& info) {
                           // Gives the parameterized tests readable suffixes in place of enum
                           // values.
                           return info.param == platform::box_result::yes ? std::string("Yes")
                                                                          : std::string("No");
                         });

// Reads the routine's variables only after the routine has parked, so nothing still writes them.
TEST(Routine, VariablesAndTheInputDescriptorAfterARun) {
  run_to_result_screen("44100", "120");
  ASSERT_TRUE(harness::leave_result_screen('x'));
  harness::type_keys("y");
  ASSERT_TRUE(harness::wait_for_park());

  const note_length_variables v = note_length_variables_now();
  ASSERT_NE(v.sample_rate, nullptr);
  EXPECT_EQ(*v.sample_rate, 44100);
  EXPECT_EQ(*v.bpm, 120);
  // 44100×60 = 2646000, and 2646000/120 = 22050.
  EXPECT_EQ(*v.samples_per_minute, 2646000);
  EXPECT_EQ(*v.samples_per_beat, 22050);
  // The four variables come from the arena in order, 8 bytes apart.
  const auto* base = reinterpret_cast<const uint8_t*>(v.sample_rate);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(v.bpm), base + 8);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(v.samples_per_minute), base + 16);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(v.samples_per_beat), base + 24);
  // The last prompted input left its slot as the routine filled it.
  EXPECT_EQ(console::input_descriptor[1].type_code, 16u);
  // Slot 1 is the second prompted input, the BPM entry, so it points at bpm.
  EXPECT_EQ(console::input_descriptor[1].variable, static_cast<void*>(v.bpm));
  ASSERT_NE(v.key_text, nullptr);
  // key_text holds the single key that left the result screen.
  EXPECT_EQ(v.key_text->length, 1);
  EXPECT_EQ(v.key_text->chars[0], 'x');
}

// With all threads running, the close event at the BPM prompt ends the process with status 0, and
// no result rows or end prompt are printed.
TEST(Routine, CloseButtonAtTheSecondPromptEndsWithNothingMorePrinted) {
  harness::start_console();
  harness::start_all_threads();
  harness::type_line("44100");
  ASSERT_TRUE(harness::wait_for_row(4, "BPM:"));
  // The harness sends this event as the window layer reports a close button.
  console::window_event_hook(1, 0, 0);

  ASSERT_TRUE(harness::wait_for_exit());
  EXPECT_EQ(harness::exit_status(), 0);
  EXPECT_EQ(harness::rows_text(1, 5), "Ostrovane v1.0\nBy Quarnel\nSample rate: 44100\nBPM:\n");
  EXPECT_EQ(harness::row(30), "");
}

TEST(Routine, AWholeRunEndsTheProcessWithStatusZero) {
  harness::start_console();
  harness::start_all_threads();
  harness::type_line("44100");
  harness::type_line("120");
  ASSERT_TRUE(harness::wait_for_row(15, "Press any key to quit.")) << harness::rows_text(1, 30);
  ASSERT_TRUE(harness::leave_result_screen('x'));
  // The process stays alive until the end prompt is answered.
  EXPECT_FALSE(harness::exit_status().has_value());
  harness::type_keys("y");
  ASSERT_TRUE(harness::wait_for_exit());
  EXPECT_EQ(harness::exit_status(), 0);
  EXPECT_EQ(console::exit_acknowledgement.load(), 3);
  // The first result line shows a fractional value as its single text.
  EXPECT_EQ(harness::row(13), "1/32 note =    2756.25 samples.");
}

}  // namespace
