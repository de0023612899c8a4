// In-process benchmarks of the console: composing the 640 x 480 page into a display frame,
// changed and unchanged, beside a plain copy of a frame's 1,228,800 bytes; and the memory of the
// key loop (key event, key read, assignment to the permanent key text, release of the
// statement's temporaries) after 1,000 and after 100,000 key presses.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "console/console_interface.h"
#include "console/conventional_memory.h"
#include "console/display_frames.h"
#include "console/keyboard.h"
#include "console/screen_pages.h"
#include "console/startup.h"
#include "console/state.h"
#include "console/text_store.h"
#include "figures.h"
#include "platform/key_states.h"

// Link-time wrap of platform::sleep_ms (see bench/CMakeLists.txt): the key read's 0 ms sleep
// would otherwise make 100,000 presses take minutes. Only the in-process benchmarks call it.
extern "C" void __wrap__ZN8platform8sleep_msEj(uint32_t) { std::this_thread::yield(); }
extern "C" void __wrap__ZN8platform17sleep_until_inputEjm(uint32_t, uint64_t) { std::this_thread::yield(); }

namespace {

constexpr int frame_bytes = 640 * 480 * 4;

void prepare_console() {
  platform::set_key_states_hook([] { return platform::key_states{}; });
  console::prepare_console(0, nullptr, false);
  console::set_screen_mode(11, 0, 0, 0, 0, 1);
}

// A page with some text on it, as the program's page looks after its results.
void fill_page_with_text() {
  console::screen_page* page = console::write_page();
  for (int row = 0; row < 15; ++row) {
    for (int column = 0; column < 32; ++column) {
      const uint8_t* glyph = &console::glyphs_8x16[('0' + (row + column) % 43) * 128];
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 8; ++x) {
          page->storage[(row * 16 + y) * 640 + column * 8 + x] = glyph[y * 8 + x] != 0 ? 1 : 0;
        }
      }
    }
  }
}

void compose_changed_page(benchmark::State& state) {
  console::screen_page* page = console::display_page();
  fill_page_with_text();
  console::compose_display_frame();
  // The change sits in the page's last pixel, so the comparison runs over the whole page.
  uint8_t* last_pixel = page->storage + 640 * 480 - 1;
  for (auto _ : state) {
    *last_pixel ^= 1;
    console::note_page_change();
    console::compose_display_frame();
  }
  state.SetBytesProcessed(state.iterations() * frame_bytes);
}
BENCHMARK(compose_changed_page)->Unit(benchmark::kMicrosecond);

void copy_frame(benchmark::State& state) {
  std::vector<uint8_t> source(frame_bytes, 1), destination(frame_bytes, 0);
  for (auto _ : state) {
    source[state.iterations() % frame_bytes] ^= 1;
    std::memcpy(destination.data(), source.data(), frame_bytes);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * frame_bytes);
}
BENCHMARK(copy_frame)->Unit(benchmark::kMicrosecond);

void compose_unchanged_page(benchmark::State& state) {
  fill_page_with_text();
  console::compose_display_frame();
  const int64_t frames_before = console::next_frame_number.load();
  int64_t filled = 0;
  for (auto _ : state) {
    const int64_t latest = console::latest_compose_number.load();
    console::compose_display_frame();
    for (const console::display_frame& frame : console::display_frames) {
      if (frame.frame_state() == console::frame_ready && frame.order() > latest) ++filled;
    }
  }
  state.counters["frames_filled"] = static_cast<double>(filled);
  state.counters["frames_claimed"] = static_cast<double>(console::next_frame_number.load() - frames_before);
}
BENCHMARK(compose_unchanged_page)->Unit(benchmark::kMicrosecond);

long resident_kib() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

// One pass of the routine's key loop for one key typed: the key event, the loop's test (a
// comparison with an empty literal), the body (key read assigned to the key text) and the
// release of the statement's temporaries after each.
void key_loop_press(console::text_value* key_text, uint32_t mark, uint8_t key) {
  console::ascii_key_event(key, 1);
  console::ascii_key_event(key, 0);
  console::release_statement_temporaries(mark,
                                         console::text_equal(key_text, console::text_from_literal("", 0)));
  console::assign_text(key_text, console::read_key());
  console::release_statement_temporaries(mark, 0);
}

void record_store(benchmark::State& state, const char* when) {
  const console::text_store_figures figures = console::text_store_figures_now();
  const std::string suffix = when;
  state.counters["rss_kib_" + suffix] = static_cast<double>(resident_kib());
  state.counters["heap_capacity_" + suffix] = figures.heap_capacity;
  state.counters["heap_used_" + suffix] = figures.heap_used;
  state.counters["heap_list_room_" + suffix] = figures.heap_list_last_usable + 1.0;
  state.counters["temporary_room_" + suffix] = figures.temporary_last_usable + 1.0;
  state.counters["temporary_top_" + suffix] = figures.temporary_top;
  state.counters["record_blocks_" + suffix] = figures.record_blocks;
  state.counters["free_record_room_" + suffix] = figures.free_record_room;
}

void key_loop_memory(benchmark::State& state) {
  console::text_value* key_text = console::new_text(0, 0);
  const uint32_t mark = console::temporary_text_top();
  int64_t presses = 0;
  bool wrong_key = false;
  for (auto _ : state) {
    for (int i = 0; i < 100000; ++i) {
      const uint8_t key = static_cast<uint8_t>('a' + i % 26);
      key_loop_press(key_text, mark, key);
      wrong_key |= key_text->length != 1 || key_text->chars[0] != key;
      ++presses;
      if (presses == 1000) record_store(state, "1k");
    }
  }
  record_store(state, "100k");
  state.counters["wrong_keys"] = wrong_key ? 1 : 0;
  state.counters["presses"] = static_cast<double>(presses);
}
BENCHMARK(key_loop_memory)->Iterations(1)->Unit(benchmark::kMillisecond);

// Keeps every run's figures for the table instead of printing Google Benchmark's own report.
class capture : public benchmark::BenchmarkReporter {
 public:
  std::map<std::string, Run> runs;
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& reported) override {
    for (const Run& run : reported) runs[run.run_name.function_name] = run;
  }
};

std::string kib_text(double kib) { return bench::fixed(kib / 1024.0, 1) + " MiB"; }

}  // namespace

namespace bench {

std::vector<figure> console_figures(int argc, char** argv) {
  prepare_console();
  benchmark::Initialize(&argc, argv);
  capture reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::vector<figure> figures;
  auto microseconds = [&](const char* name) {
    auto found = reporter.runs.find(name);
    return found == reporter.runs.end() ? -1.0 : found->second.GetAdjustedRealTime();
  };
  const double changed = microseconds("compose_changed_page");
  const double copy = microseconds("copy_frame");
  const double unchanged = microseconds("compose_unchanged_page");
  if (changed >= 0) {
    figures.push_back(
        {"c. compose_display_frame, changed 640 x 480 page", fixed(changed, 1) + " us", "", ""});
  }
  if (copy >= 0) {
    figures.push_back({"c. memcpy of the same 1,228,800-byte frame", fixed(copy, 1) + " us", "", ""});
    if (changed >= 0)
      figures.push_back({"c. changed compose / memcpy", fixed(changed / copy, 1) + " x", "", ""});
  }
  if (unchanged >= 0) {
    const auto& counters = reporter.runs["compose_unchanged_page"].counters;
    const double filled = counters.count("frames_filled") ? counters.at("frames_filled").value : -1;
    figures.push_back({"c. compose_display_frame, unchanged page", fixed(unchanged, 1) + " us",
                       "comparisons only (no frame filled)", filled == 0 ? "met" : "missed"});
  }
  auto loop = reporter.runs.find("key_loop_memory");
  if (loop != reporter.runs.end()) {
    const auto& counters = loop->second.counters;
    auto value = [&](const std::string& name) {
      return counters.count(name) ? counters.at(name).value : -1.0;
    };
    for (const char* when : {"1k", "100k"}) {
      const std::string w = when;
      const std::string label = w == "1k" ? "after 1,000 presses" : "after 100,000 presses";
      figures.push_back({"d. key loop " + label + ": RSS", kib_text(value("rss_kib_" + w)), "", ""});
      figures.push_back(
          {"d. key loop " + label + ": text heap capacity / used",
           fixed(value("heap_capacity_" + w), 0) + " / " + fixed(value("heap_used_" + w), 0) + " B", "", ""});
      figures.push_back(
          {"d. key loop " + label + ": heap list / temporary list room",
           fixed(value("heap_list_room_" + w), 0) + " / " + fixed(value("temporary_room_" + w), 0), "", ""});
      figures.push_back(
          {"d. key loop " + label + ": record blocks / free-record room",
           fixed(value("record_blocks_" + w), 0) + " / " + fixed(value("free_record_room_" + w), 0), "", ""});
    }
    // The verdict rests on the store's own figures: RSS also grows while the preallocated heap and
    // lists are touched for the first time, which is no growth of the store.
    const bool bounded = value("heap_capacity_100k") <= value("heap_capacity_1k") &&
                         value("heap_list_room_100k") <= value("heap_list_room_1k") &&
                         value("temporary_room_100k") <= value("temporary_room_1k") &&
                         value("record_blocks_100k") <= value("record_blocks_1k");
    figures.push_back({"d. key loop memory, 100,000 against 1,000 presses", bounded ? "no growth" : "grew",
                       "bounded", bounded ? "met" : "missed"});
    const double per_press_us = loop->second.GetAdjustedRealTime() * 1000.0 / 100000.0;
    figures.push_back({"d. key loop pass per press (sleep-free)", fixed(per_press_us, 2) + " us",
                       value("wrong_keys") == 0 ? "" : "(keys read back wrong!)", ""});
  }
  return figures;
}

}  // namespace bench
