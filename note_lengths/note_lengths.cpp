// The note-length routine: its head, its numbered statements from the screen set-up to the end
// prompt, and the variables it keeps in the static-variable arena.
#include "note_lengths/note_lengths.h"

#include <csignal>
#include <cstddef>

#include "console/console.h"
#include "note_lengths/note_arithmetic.h"

namespace {

using console::text_value;

// Set once the program thread's x87 unit has been given its 64-bit mantissa.
uint8_t precision_flag = 0;
// The routine's memory scope record, taken on its first entry and never given back.
console::memory_scope* scope_reference = nullptr;
// The temporary text list's top on entry; every statement releases the temporaries above it.
uint32_t temporary_text_mark = 0;

note_length_variables variables{};

// Literal texts are passed with their lengths, without the terminator.
template <std::size_t size>
text_value* literal(const char (&bytes)[size]) {
  return console::text_from_literal(bytes, static_cast<int32_t>(size - 1));
}

bool error_pending() { return console::pending_error.load() != 0; }

// Runs one numbered statement: its work, the release of the texts it made, and the event check
// when the event flag asks for it. The statement runs again only if an error handler asks for a
// retry, which nothing in this system does.
template <typename Work>
void run_statement(uint32_t line_number, bool makes_texts, Work work) {
  for (;;) {
    work();
    if (makes_texts) console::release_statement_temporaries(temporary_text_mark, 0);
    if (console::event_flag.load() == 0) return;
    console::check_statement_events(line_number, 0, nullptr);
    if (console::retry_word == 0) return;
  }
}

// A print statement with one item and a line end. With an error pending nothing is printed.
template <std::size_t size>
void print_line(const char (&item)[size]) {
  text_value* working = console::new_text(0, 0);
  console::assign_text(working, literal(item));
  if (!error_pending()) {
    console::fit_print_item(working);
    console::print_text(working, 0);
    console::print_text(console::empty_text(), 1);
  }
  console::free_text(working);
}

// A result line: the label, blanks up to the next print zone, the number text with one blank
// after it, and "samples.". The print stops at the first item that meets a pending error.
template <std::size_t size, typename NumberText>
void print_result_line(const char (&label)[size], NumberText number_text) {
  text_value* working = console::new_text(0, 0);
  console::assign_text(working, literal(label));
  if (!error_pending()) {
    console::fit_print_item(working);
    console::print_text(working, 0);
    console::advance_print_zone();

    text_value* blank = console::text_from_c_string(" ");
    text_value* number = number_text();
    console::assign_text(working, console::concat_text(number, blank));
    if (!error_pending()) {
      console::fit_print_item(working);
      console::print_text(working, 0);

      console::assign_text(working, literal("samples."));
      if (!error_pending()) {
        console::fit_print_item(working);
        console::print_text(working, 0);
        console::print_text(console::empty_text(), 1);
      }
    }
  }
  console::free_text(working);
}

// A prompted input of one signed integer variable of the given size in bits.
template <std::size_t size>
void read_number(const char (&prompt)[size], uint32_t size_bits, void* variable) {
  console::print_text(literal(prompt), 0);
  console::input_descriptor[1] = console::input_target{size_bits, variable};
  console::input_values(1, 1);
  if (console::stop_flag.load() != 0) console::park_program_thread();
}

// The number texts of the result lines.
//
// samples_per_beat times 2^shift in 32-bit two's-complement arithmetic, wrapping modulo 2^32,
// widened to 64 bits with its sign.
text_value* multiple_text(int shift) {
  const uint32_t product = static_cast<uint32_t>(*variables.samples_per_beat) << shift;
  return console::int64_to_text(static_cast<int32_t>(product));
}

text_value* beat_text() { return console::int32_to_text(*variables.samples_per_beat); }

// samples_per_beat times a fraction of a beat: exact in extended precision, then rounded to
// single precision (to nearest, ties to even).
text_value* fraction_text(double fraction) {
  const long double product =
      static_cast<long double>(*variables.samples_per_beat) * static_cast<long double>(fraction);
  return console::single_to_text(static_cast<float>(product));
}

// The head: floating-point set-up, the fault handler, the mark, the scope record and the
// variables, then the chain hand-over check.
void enter_routine() {
  if (precision_flag == 0) {
    precision_flag = 1;
    console::set_extended_precision();
  }
  std::signal(SIGFPE, console::arithmetic_fault_handler);
  temporary_text_mark = console::temporary_text_top();

  if (scope_reference == nullptr) {
    console::open_memory_scope();
    scope_reference = console::current_memory_scope();
    scope_reference->kind = console::memory_scope_of_routine;
  }

  if (variables.sample_rate == nullptr) {
    variables.sample_rate = static_cast<int32_t*>(console::allocate_static_variable(4));
    *variables.sample_rate = 0;
  }
  if (variables.bpm == nullptr) {
    variables.bpm = static_cast<int16_t*>(console::allocate_static_variable(2));
    *variables.bpm = 0;
  }
  if (variables.samples_per_minute == nullptr) {
    variables.samples_per_minute = static_cast<int32_t*>(console::allocate_static_variable(4));
    *variables.samples_per_minute = 0;
  }
  if (variables.samples_per_beat == nullptr) {
    variables.samples_per_beat = static_cast<int32_t*>(console::allocate_static_variable(4));
    *variables.samples_per_beat = 0;
  }
  if (variables.key_text == nullptr) variables.key_text = console::new_text(0, 0);

  console::resume_chained_program();
}

}  // namespace

note_length_variables note_length_variables_now() { return variables; }

void note_length_main(void*) {
  enter_routine();

  run_statement(3, false, [] { console::clear_screen(0, 0, 0); });
  run_statement(4, false, [] { console::set_screen_mode(11, 0, 0, 0, 0, 1); });
  run_statement(5, true, [] { print_line("Ostrovane v1.0"); });
  run_statement(6, true, [] { print_line("By Quarnel"); });
  run_statement(7, true, [] { read_number("Sample rate: ", 32, variables.sample_rate); });
  run_statement(8, true, [] { read_number("BPM: ", 16, variables.bpm); });
  run_statement(10, false,
                [] { *variables.samples_per_minute = samples_per_minute_of(*variables.sample_rate); });
  run_statement(11, false, [] {
    *variables.samples_per_beat = samples_per_beat_of(*variables.samples_per_minute, *variables.bpm);
  });

  // "Measure" is 16 times the samples per beat and "Whole note" 4 times: the program's own
  // naming, kept as it is.
  run_statement(13, true, [] { print_result_line("4 measures = ", [] { return multiple_text(6); }); });
  run_statement(14, true, [] { print_result_line("2 measures = ", [] { return multiple_text(5); }); });
  run_statement(15, true, [] { print_result_line("Measure = ", [] { return multiple_text(4); }); });
  run_statement(16, true, [] { print_result_line("Whole note = ", [] { return multiple_text(2); }); });
  run_statement(17, true, [] { print_result_line("1/2 note = ", [] { return multiple_text(1); }); });
  run_statement(18, true, [] { print_result_line("1/4 note = ", [] { return beat_text(); }); });
  run_statement(19, true, [] { print_result_line("1/8 note = ", [] { return fraction_text(0.5); }); });
  run_statement(20, true, [] { print_result_line("1/16 note = ", [] { return fraction_text(0.25); }); });
  run_statement(21, true, [] { print_result_line("1/32 note = ", [] { return fraction_text(0.125); }); });
  run_statement(22, true, [] { print_line(""); });
  run_statement(23, true, [] { print_line("Press any key to quit."); });
  run_statement(24, true, [] { console::assign_text(variables.key_text, literal("")); });

  // The key loop reads keys until the read yields one (a read after an empty one waits for a
  // key); the test comes before the body.
  for (;;) {
    const int32_t key_is_empty = console::text_equal(variables.key_text, literal(""));
    const int32_t still_empty = console::release_statement_temporaries(temporary_text_mark, key_is_empty);
    if (still_empty == 0 && !error_pending()) break;
    if (console::event_flag.load() != 0) {
      console::check_statement_events(25, 0, nullptr);
      if (console::retry_word != 0) continue;
    }
    run_statement(26, true, [] { console::assign_text(variables.key_text, console::read_key()); });
  }

  console::end_program();
}
