// Number text: the integer text of whole numbers and the single-precision text of floats, each
// as a new temporary text value.
//
// Formatting runs in the "C" locale of the calling thread only, so the point is "." whatever
// locale the process has chosen. The 7th significant digit of an exact tie is rounded by the C
// library's formatted output, which rounds exactly in the current rounding mode: ties go to the
// even digit (12345.625 gives " 12345.62", 12345.375 gives " 12345.38"). The scientific step and
// the fixed-point step both use that same rule, so they always agree on the digits.
#include "console/number_text.h"

#include <locale.h>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "console/text_store.h"

namespace console {

namespace {

constexpr uint32_t int64_text_room = 20;
constexpr uint32_t int32_text_room = 11;
constexpr uint32_t single_text_room = 16;

// Switches the calling thread to the "C" locale for the lifetime of the object.
class c_locale_scope {
 public:
  c_locale_scope() {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (c_locale != static_cast<locale_t>(0)) previous_ = uselocale(c_locale);
  }
  ~c_locale_scope() {
    if (previous_ != static_cast<locale_t>(0)) uselocale(previous_);
  }
  c_locale_scope(const c_locale_scope&) = delete;
  c_locale_scope& operator=(const c_locale_scope&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(0);
};

// Makes a temporary text with room for room characters and puts the first length bytes of
// formatted into it.
text_value* text_of(uint32_t room, const char* formatted, int length) {
  text_value* text = new_text(room, 1);
  if (length < 0) length = 0;
  if (length > static_cast<int>(room)) length = static_cast<int>(room);
  if (length > 0) std::memcpy(text->chars, formatted, static_cast<std::size_t>(length));
  text->length = length;
  return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

text_value* int64_to_text(int64_t value) {
  char formatted[32];
  int length = std::snprintf(formatted, sizeof formatted, "% lld", static_cast<long long>(value));
  return text_of(int64_text_room, formatted, length);
}

text_value* int32_to_text(int32_t value) {
  char formatted[16];
  int length = std::snprintf(formatted, sizeof formatted, "% d", static_cast<int>(value));
  return text_of(int32_text_room, formatted, length);
}

text_value* single_to_text(float value) {
  c_locale_scope c_locale;
  const double widened = value;

  // The scientific text, with its exponent widened to three digits: sign, digit, point, six
  // digits, "E", the exponent's sign and three digits.
  char scientific[40];
  int length = std::snprintf(scientific, sizeof scientific, "% .6E", widened);
  if (length == 13) {
    std::memmove(scientific + 12, scientific + 11, 3);
    scientific[11] = '0';
    length = 14;
  }
  if (length != 14 || !is_digit(scientific[1]) || scientific[9] != 'E') {
    // Infinities and NaN have no digits to count; their text is the C library's (" INF", "-NAN").
    return text_of(single_text_room, scientific, length);
  }

  int significant = 7;
  for (int index = 8; index >= 1; --index) {
    if (index == 2) continue;
    if (scientific[index] != '0') break;
    --significant;
  }
  if (significant == 0) return text_of(single_text_room, " 0", 2);

  int exponent = (scientific[11] - '0') * 100 + (scientific[12] - '0') * 10 + (scientific[13] - '0');
  if (scientific[10] == '-') exponent = -exponent;

  char result[40];
  int produced = 0;
  if (exponent >= 7 || exponent - significant < -8) {
    result[produced++] = scientific[0];
    result[produced++] = scientific[1];
    if (significant > 1) {
      result[produced++] = '.';
      for (int digit = 0; digit < significant - 1; ++digit) result[produced++] = scientific[3 + digit];
    }
    result[produced++] = 'E';
    result[produced++] = scientific[10];
    int first_exponent_digit = (exponent > 99 || exponent < -99) ? 11 : 12;
    for (int index = first_exponent_digit; index <= 13; ++index) result[produced++] = scientific[index];
    return text_of(single_text_room, result, produced);
  }

  int decimals = significant - exponent - 1;
  if (decimals < 0) decimals = 0;
  const char fixed_format[] = {'%', ' ', '.', static_cast<char>('0' + decimals), 'f', '\0'};
  produced = std::snprintf(result, sizeof result, fixed_format, widened);
  if (produced > 1 && result[1] == '0') {
    std::memmove(result + 1, result + 2, static_cast<std::size_t>(produced - 1));
    --produced;
  }
  return text_of(single_text_room, result, produced);
}

}  // namespace console
