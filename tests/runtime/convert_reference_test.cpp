// The number texts and parsers against straightforward reference versions
// of themselves, over millions of values: the REAL text by the library's
// correctly rounded 14-digit general conversion, the parser with a copy of
// the text and the library parser for every number, rounding through the
// text. The fast paths of the real functions must give the same bytes, bits
// and flags for every value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "runtime/bytes.h"
#include "runtime/convert.h"

namespace tolx {
namespace {

// ---- Reference versions ---------------------------------------------------

namespace reference {

// Both the precision of a REAL text and the point from which place_real counts down when that text
// is too wide for its field.
constexpr int kRealDigits = 14;

// Every power of ten up to 1e22 is an exact double, so the table adds no error and a negative
// power is rounded just once, by the division. The callers here stay between -13 and 18, so
// std::pow is not reached by them; its last bit may differ between libraries.
double power_of_ten(int n) {
  static constexpr double kExact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (n >= 0 && n <= 22) return kExact[n];
  if (n < 0 && n >= -22) return 1.0 / kExact[-n];
  return std::pow(10.0, n);
}

// The precision makes the general form drop trailing zeros and change to an exponent once the
// decimal exponent is below -4 or at least 14: 0.0001 stays "0.0001", 1e14 becomes "1e+14". NaN is
// answered first so that its sign bit never reaches the text.
std::string format_real(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char out[32];
  const auto result = std::to_chars(out, out + 31, value, std::chars_format::general, kRealDigits);
  return std::string(out, result.ptr);
}

// The fraction flag is set only on the successful path of a decimal number, so it stays false
// beside an error, for a blank text and for a number with a base suffix.
struct Parsed {
  double value = 0;
  bool error = false;
  bool fraction = false;
};

// Expects upper case, which both parsers make sure of first. Returns -1 for a character that is no
// digit of the base: 'F' is 15 in base 16, while '8' is refused in base 8.
int digit_value(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v < base ? v : -1;
}

// Works in stages on a private copy: cut and trim, upper case, base suffix, then the decimal
// syntax check that finds the exact range handed to the library parser. A value can come back
// together with an error, and the test compares both.
Parsed text_to_real(const char* text) {
  Parsed r;
  char copy[100];
  std::size_t n = 0;
  // The cut at 99 characters comes before the trimming and the look at the last character, so a
  // suffix or exponent beyond it has no effect.
  while (n < 99 && text[n] != '\0') {
    copy[n] = text[n];
    ++n;
  }
  while (n > 0 && copy[n - 1] == ' ') --n;
  copy[n] = '\0';
  const int length = static_cast<int>(n);
  // An empty or blank text is zero without an error.
  if (length == 0) return r;
  for (char* c = copy; *c != '\0'; ++c)
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  const char last = copy[length - 1];
  // A trailing E gives an error with value 0. "1E+" does not stop here: it fails at the very end
  // and keeps the value 1.
  if (last == 'E') {
    r.error = true;
    return r;
  }
  // The last character alone chooses the base, so B is a suffix at the end and a digit elsewhere:
  // "1B" is 1 in base 2, "1BH" is 27 in base 16. This branch skips no leading spaces and takes no
  // sign; either is a bad digit.
  if (last == 'H' || last == 'B' || last == 'O') {
    const int base = last == 'H' ? 16 : (last == 'B' ? 2 : 8);
    if (length == 1) r.error = true;
    for (int k = 0; k < length - 1; ++k) {
      const int digit = digit_value(copy[k], base);
      // The digits read before the bad one stay in the value: "12XH" gives 18 and an error.
      if (digit < 0) {
        r.error = true;
        return r;
      }
      // The sum is a double, so long digit runs do not overflow an integer but are rounded step by
      // step once they pass 2^53. The order of these operations therefore decides the last bits.
      r.value = r.value * base + digit;
    }
    return r;
  }
  const char* p = copy;
  while (*p == ' ') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  // The range for the library parser begins after the sign, because std::from_chars does not
  // accept a plus. The sign is applied to the result instead.
  const char* start = p;
  int mantissa_digits = 0;
  while (*p >= '0' && *p <= '9') ++p, ++mantissa_digits;
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9') ++p, ++mantissa_digits;
  }
  // At least one digit is needed before or after the point: "5." and ".5" pass, "." and "+" are
  // errors with value 0.
  if (mantissa_digits == 0) {
    r.error = true;
    return r;
  }
  bool exponent_negative = false;
  // The exponent is taken only if a digit follows it. Otherwise p stays on the E, the number
  // before it is converted, and the E left over raises the error at the end.
  if (*p == 'E') {
    const char* q = p + 1;
    if (*q == '+' || *q == '-') {
      exponent_negative = *q == '-';
      ++q;
    }
    if (*q >= '0' && *q <= '9') {
      while (*q >= '0' && *q <= '9') ++q;
      p = q;
    }
  }
  double value = 0;
  const auto result = std::from_chars(start, p, value, std::chars_format::general);
  // The library reports overflow and underflow with the same code and leaves the value alone. With
  // at most 99 characters the sign of the exponent tells them apart: "1E309" is an error, "1E-400"
  // is a plain zero.
  if (result.ec == std::errc::result_out_of_range) {
    if (!exponent_negative) {
      r.error = true;
      return r;
    }
    value = 0;
  }
  // Negating after the conversion keeps the sign of a zero: "-0" and "-1E-400" both give negative
  // zero, which the bit comparison sees.
  if (negative) value = -value;
  r.value = value;
  // Characters after the number raise the error, but the value read so far has already been
  // stored: "12X" gives 12 and an error.
  if (*p != '\0') {
    r.error = true;
    return r;
  }
  // The copy is in upper case by now, so a small e in the input counts too.
  r.fraction = std::strchr(copy, '.') != nullptr || std::strchr(copy, 'E') != nullptr;
  return r;
}

// Rounds to the nearest multiple of step, halves away from zero. A zero step or value gives
// positive zero, and a quotient too large to be scaled by ten returns the value unchanged.
double round_to_step(double value, double step) {
  if (step == 0 || value == 0) return 0;
  if (!std::isfinite(value)) return value;
  double q = value / step;
  if (!std::isfinite(q) || !std::isfinite(q * 10)) return value;
  // Going through the 14-digit text removes the binary error just below a half. For 1.005 and step
  // 0.01 the quotient lies slightly under 100.5; times ten its text is "1005", plus 5 is 1010, a
  // tenth of that is 101, and the result is 1.01. Without the text the second truncation would
  // give 100.
  if (step < 1) {
    q *= 10;
    q = text_to_real(format_real(q).c_str()).value;
    q += q >= 0 ? 5 : -5;
    q = std::trunc(q);
    q /= 10;
    q = std::trunc(q);
  } else {
    // From step 1 up the half is added directly, without the text: 25 with step 10 gives 2.5, then
    // 3, then 30, and -25 gives -30.
    q += q >= 0 ? 0.5 : -0.5;
    q = std::trunc(q);
  }
  return q * step;
}

// Reads packed decimal digits: the top bit of the first byte is the sign, and the digits start in
// that byte's low half. With i = 3 and d = 2 the bytes 01 23 45 are 123.45. The bytes must reach
// index (i + d) / 2.
double decimal_to_real(const std::uint8_t* source, int i, int d) {
  if (i < 0) i = 0;
  if (d < 0) d = 0;
  const bool negative = (source[0] & 0x80) != 0;
  double sum = 0;
  for (int k = 0; k < i + d; ++k) {
    const int nibble = k + 1;
    const std::uint8_t byte = source[nibble / 2];
    // Even nibble numbers are the high half of a byte, odd ones the low half. A nibble above nine
    // is not refused; it counts with its full value, so 0xC adds twelve units of its place.
    const int digit = (nibble % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
    if (k < i) {
      sum += digit * power_of_ten(i - 1 - k);
    } else {
      // The digits are added from the highest place down, and fraction digits are divided by a
      // positive power rather than multiplied by a negative one. Another order or form could
      // change the last bit, and the test compares bits.
      sum += digit / power_of_ten(k - i + 1);
    }
  }
  if (negative) sum = -sum;
  // The final rounding clears the error collected by the sum. With d = 0 the step is 1 and the
  // rounding does not go through the text.
  return round_to_step(sum, power_of_ten(-d));
}

// Splits the absolute value into its rounded digits, without point or trailing zeros, and the
// decimal exponent of the first digit: 150 at three digits is "1.50e+02", which gives "15" and 2.
// The output needs room for the digits and a terminator.
void significant_digits(double value, int digits, char* out_digits, int& exponent) {
  char buffer[48];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                    std::chars_format::scientific, digits - 1);
  *result.ptr = '\0';
  int count = 0;
  const char* p = buffer;
  for (; *p != 'e'; ++p) {
    if (*p != '.') out_digits[count++] = *p;
  }
  while (count > 1 && out_digits[count - 1] == '0') --count;
  out_digits[count] = '\0';
  exponent = 0;
  // std::from_chars takes a minus but no plus, so a plus is stepped over.
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), result.ptr, exponent);
}

// Works out the length before writing, so on -1 the output is untouched. Digits "15" give "150"
// with exponent 2 and "0.015" with exponent -2. The limit does not count the terminator, which
// needs one more byte.
int build_fixed(bool negative, const char* digits, int exponent, char* out, int limit) {
  const int count = static_cast<int>(std::strlen(digits));
  const int integer_length = exponent >= 0 ? exponent + 1 : 1;
  const int fraction_length =
      exponent >= 0 ? (count > exponent + 1 ? count - exponent - 1 : 0) : (-exponent - 1) + count;
  const int length =
      (negative ? 1 : 0) + integer_length + (fraction_length > 0 ? 1 + fraction_length : 0);
  if (length > limit) return -1;
  char* p = out;
  if (negative) *p++ = '-';
  if (exponent >= 0) {
    // Zeros fill the places between the last kept digit and the point.
    for (int k = 0; k <= exponent; ++k) *p++ = k < count ? digits[k] : '0';
    if (fraction_length > 0) {
      *p++ = '.';
      for (int k = exponent + 1; k < count; ++k) *p++ = digits[k];
    }
  } else {
    *p++ = '0';
    *p++ = '.';
    for (int k = 0; k < -exponent - 1; ++k) *p++ = '0';
    for (int k = 0; k < count; ++k) *p++ = digits[k];
  }
  *p = '\0';
  return length;
}

// Has no limit because its longest text, a sign, 14 digits with a point and a three-digit
// exponent, is 21 characters. The caller compares the returned length with the width.
int build_exponent(bool negative, const char* digits, int exponent, char* out) {
  const int count = static_cast<int>(std::strlen(digits));
  char* p = out;
  if (negative) *p++ = '-';
  *p++ = digits[0];
  if (count > 1) {
    *p++ = '.';
    for (int k = 1; k < count; ++k) *p++ = digits[k];
  }
  *p++ = 'e';
  *p++ = exponent < 0 ? '-' : '+';
  const int magnitude = exponent < 0 ? -exponent : exponent;
  // The exponent has at least two digits, as in the library's general form, so shortened and full
  // texts look alike.
  if (magnitude < 10) *p++ = '0';
  p = std::to_chars(p, p + 4, magnitude).ptr;
  *p = '\0';
  return static_cast<int>(p - out);
}

// Shorter texts are padded on the left; longer ones keep their leftmost characters, so "12345" in
// width 3 is "123".
std::string place_right(const std::string& text, int width) {
  if (static_cast<int>(text.size()) >= width)
    return text.substr(0, static_cast<std::size_t>(width));
  return std::string(static_cast<std::size_t>(width) - text.size(), ' ') + text;
}

// Gives up digits one at a time until a form fits, and keeps the most precise one. In width 5,
// 123456.789 fails in both forms down to two digits ("1.2e+05") and ends as "1e+05".
std::string place_real(double value, int width) {
  const std::string text = format_real(value);
  if (static_cast<int>(text.size()) <= width || !std::isfinite(value))
    return place_right(text, width);
  // Only negative zero in width 1 gets this far: its text "-0" is too wide, so the sign is
  // dropped.
  if (value == 0) return place_right("0", width);
  const bool negative = std::signbit(value);
  char digits[24];
  char form[32];
  const int limit = std::min(width, static_cast<int>(sizeof form) - 1);
  for (int precision = kRealDigits; precision >= 1; --precision) {
    int exponent = 0;
    // Each precision is rounded from the value itself, not from the previous digits, so no
    // rounding is done twice.
    significant_digits(value, precision, digits, exponent);
    // The same choice of form as the general conversion, but made anew for each precision, since
    // the exponent can grow when the digits round up. The form not preferred is still tried before
    // a digit is given up.
    const bool fixed_first = exponent >= -4 && exponent < precision;
    const int fixed_length = build_fixed(negative, digits, exponent, form, limit);
    if (fixed_first && fixed_length >= 0) return place_right(form, width);
    const int exponent_length = build_exponent(negative, digits, exponent, form);
    if (exponent_length <= width) return place_right(form, width);
    // The exponent text has overwritten the buffer, so the fixed text has to be built again here.
    if (!fixed_first && build_fixed(negative, digits, exponent, form, limit) >= 0)
      return place_right(form, width);
  }
  // Not even one digit fits, so the full text is cut: -123456 in width 3 is "-12".
  return place_right(text, width);
}

// The member after holds what the caller's buffer should contain once the parser has trimmed and
// upper-cased it in place.
struct LongParsed {
  std::int32_t value = 0;
  bool error = false;
  std::string after;
};

LongParsed text_to_long(const std::string& input) {
  LongParsed r;
  std::string text = input;
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  r.after = text;
  const int length = static_cast<int>(text.size());
  if (length == 0) return r;
  const char last = text[length - 1];
  int base = 10;
  int suffix = -1;
  if (last == 'B') {
    base = 2;
  } else if (last == 'H') {
    base = 16;
  } else if (last == 'O') {
    base = 8;
  } else if (last < '0' || last > '9') {
    // The error does not stop the parsing: "12X" still gives 12.
    r.error = true;
  }
  if (base != 10) {
    suffix = length - 1;
    if (length == 1) {
      r.error = true;
      return r;
    }
  }
  int k = 0;
  while (k < length && text[k] == ' ') ++k;
  if (k == length) return r;
  bool negative = false;
  // Unlike the REAL parser, this one takes leading spaces and a sign before a number with a
  // suffix: "-7FH" is -127.
  if (text[k] == '-' || text[k] == '+') {
    negative = text[k] == '-';
    ++k;
  }
  if (suffix >= 0 && k == suffix) {
    r.error = true;
    return r;
  }
  std::int64_t value = 0;
  for (; k < length && k != suffix; ++k) {
    const int digit = digit_value(text[k], base);
    if (digit < 0) {
      r.error = true;
      break;
    }
    const std::int64_t next = value * base + digit;
    // The limit applies to the magnitude, whatever the sign, so -2147483648 is an error too and
    // leaves -214748364, the value before the last digit. The 64-bit sum cannot overflow, as it is
    // checked after every digit.
    if (next > 2147483647) {
      r.error = true;
      break;
    }
    value = next;
  }
  r.value = static_cast<std::int32_t>(negative ? -value : value);
  return r;
}

}  // namespace reference

// ---- Values to compare on -------------------------------------------------

std::uint64_t bits_of(double v) {
  // Comparing bits tells negative zero from zero, which == would not.
  std::uint64_t b = 0;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

double from_bits(std::uint64_t b) {
  double v = 0;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// Values of every kind the fast paths tell apart: random bit patterns,
// random values of every decimal size from 1e-12 to 1e17, short decimal
// fractions, integers around 10^14, values next to the halves between two
// 14-digit numbers (and exactly on them), powers of ten and their
// neighbours, and the extremes; each with both signs.
std::vector<double> real_values() {
  std::mt19937_64 random(20240611);
  std::vector<double> values;
  auto add = [&](double v) {
    values.push_back(v);
    values.push_back(-v);
  };
  for (int n = 0; n < 300000; ++n) {
    const double v = from_bits(random());
    if (std::isfinite(v)) add(v);
  }
  std::uniform_real_distribution<double> unit(1.0, 10.0);
  for (int e = -12; e <= 17; ++e)
    for (int n = 0; n < 10000; ++n) add(unit(random) * std::pow(10.0, e));
  for (int n = 0; n < 200000; ++n) {
    // Below 10^15 every integer is an exact double, so the division is the only rounding.
    const auto integer = static_cast<double>(random() % 1000000000000000u);
    add(integer / reference::power_of_ten(static_cast<int>(random() % 12)));
    add(static_cast<double>(random() % 100000) / 8.0);
    add(1.0 / static_cast<double>(n + 1));
  }
  // On and next to the half between two 14-digit numbers: the 15-digit
  // decimal ending in 5, the doubles nearest it, and exact binary halves.
  for (int n = 0; n < 100000; ++n) {
    const std::uint64_t digits = 10000000000000u + random() % 90000000000000u;  // 14 digits
    const int e = static_cast<int>(random() % 30) - 15;
    char text[48];
    // The 5 is appended as a fifteenth digit, and e - 14 puts the first digit at 10^e:
    // 12345678901234 with e = 0 is written 123456789012345e-14, which is 1.23456789012345.
    std::snprintf(text, sizeof text, "%llu5e%d", static_cast<unsigned long long>(digits), e - 14);
    const double near = std::strtod(text, nullptr);
    add(near);
    add(std::nextafter(near, 0.0));
    add(std::nextafter(near, HUGE_VAL));
    // These four sums are exact in a double, so they are true ties at the fourteenth digit:
    // 1234567890123.25 lies midway between the texts ending in .2 and .3.
    add(static_cast<double>(digits) + 0.5);
    add(static_cast<double>(digits / 10) + 0.25);
    add(static_cast<double>(digits / 100) + 0.125);
    add(static_cast<double>(digits) * 10 + 5);
  }
  for (int e = -320; e <= 308; ++e) {
    const double p = std::pow(10.0, e);
    double v = p;
    // Four steps down and nine values upwards cover the power itself and four neighbours on each
    // side.
    for (int k = 0; k < 4; ++k) v = std::nextafter(v, 0.0);
    for (int k = 0; k < 9; ++k, v = std::nextafter(v, HUGE_VAL)) add(v);
    // The half between 9.9999999999999 and 10, where rounding up carries through every digit and
    // raises the exponent.
    add(9.99999999999995 * p);
    add(std::nextafter(9.99999999999995 * p, 0.0));
    add(std::nextafter(9.99999999999995 * p, HUGE_VAL));
  }
  for (double v :
       {0.0, 1e-9, 1e14, 99999999999999.0, 99999999999999.5, 1e-5, 1e-4, DBL_MIN, DBL_MAX,
        std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()})
    add(v);
  return values;
}

const std::vector<double>& values() {
  // Built on the first call and then shared by the tests, since making the values is costly.
  static const std::vector<double> all = real_values();
  return all;
}

// ---- Comparisons ----------------------------------------------------------

TEST(ConvertReference, FormatRealGivesTheCorrectlyRounded14DigitText) {
  int mismatches = 0;
  for (double v : values()) {
    char out[32];
    const int n = format_real(v, out);
    const std::string expected = reference::format_real(v);
    if (std::string(out, static_cast<std::size_t>(n)) != expected || out[n] != '\0') {
      ADD_FAILURE() << "bits " << std::hex << bits_of(v) << ": " << out << " != " << expected;
      if (++mismatches == 20) return;
    }
  }
}

TEST(ConvertReference, RoundToStepAsThroughTheRealText) {
  std::mt19937_64 random(5);
  int mismatches = 0;
  const std::vector<double>& all = values();
  // The two signs of a value lie side by side, so an odd stride takes the first and the second of
  // a pair by turns.
  for (std::size_t k = 0; k < all.size(); k += 3) {
    const double step = reference::power_of_ten(static_cast<int>(random() % 16) - 12);
    // Values of the size the step is meant for, and the raw ones.
    const double scaled = all[k] * step * 1e4;
    for (double v : {all[k], scaled}) {
      const double got = round_to_step(v, step);
      const double expected = reference::round_to_step(v, step);
      // Any two NaNs count as equal, because their payload bits may differ.
      if (bits_of(got) != bits_of(expected) && !(std::isnan(got) && std::isnan(expected))) {
        ADD_FAILURE() << "bits " << std::hex << bits_of(v) << " step " << step << ": " << got
                      << " != " << expected;
        if (++mismatches == 20) return;
      }
    }
  }
}

TEST(ConvertReference, DecimalValuesAndTextsOfEveryLayout) {
  std::mt19937_64 random(9);
  int mismatches = 0;
  for (int n = 0; n < 400000; ++n) {
    const int i = static_cast<int>(random() % 20);
    const int d = static_cast<int>(random() % 14);
    std::uint8_t bytes[24];
    for (std::uint8_t& b : bytes) {
      // Mostly valid digits; now and then a nibble above nine.
      const auto r = random();
      b = r % 50 == 0 ? static_cast<std::uint8_t>(r >> 8)
                      : static_cast<std::uint8_t>((r >> 8) % 10 * 16 + (r >> 16) % 10);
    }
    // The high half of the first byte holds no digit, so only its sign bit is varied.
    bytes[0] = static_cast<std::uint8_t>((bytes[0] & 0x0F) | (random() % 2 ? 0x80 : 0));
    const double got = decimal_to_real(bytes, i, d);
    const double expected = reference::decimal_to_real(bytes, i, d);
    const int width = 1 + static_cast<int>(random() % 24);
    char text[32] = {};
    field_to_text(bytes, type_decimal, text, width, i, d);
    // The expected text is made from the reference value, so the field text is tested
    // independently of the number just returned.
    const std::string expected_text = reference::place_real(expected, width);
    if (bits_of(got) != bits_of(expected) ||
        std::string(text, static_cast<std::size_t>(width)) != expected_text) {
      ADD_FAILURE() << "DECIMAL(" << i << "," << d << ") width " << width << ": " << got
                    << " != " << expected << " [" << std::string(text, width) << "] ["
                    << expected_text << "]";
      if (++mismatches == 20) return;
    }
  }
}

TEST(ConvertReference, RealFieldTextsOfEveryWidth) {
  int mismatches = 0;
  const std::vector<double>& all = values();
  // Every fifth value, each in another width: the texts that do not fit are
  // slow to make by the reference.
  for (std::size_t k = 0; k < all.size(); k += 5) {
    const int width = 1 + static_cast<int>(k / 5 % 24);
    std::uint8_t bytes[8];
    store_f64_le(bytes, all[k]);
    char text[32] = {};
    field_to_text(bytes, type_real, text, width, 0, 0);
    const std::string expected = reference::place_real(all[k], width);
    if (std::string(text, static_cast<std::size_t>(width)) != expected) {
      ADD_FAILURE() << "bits " << std::hex << bits_of(all[k]) << std::dec << " width " << width
                    << ": [" << std::string(text, width) << "] != [" << expected << "]";
      if (++mismatches == 20) return;
    }
  }
}

TEST(ConvertReference, IntegerFieldTextsOfEveryWidth) {
  std::mt19937_64 random(3);
  std::vector<std::int64_t> values = {
      0, 1, -1, 9, 10, 99, 100, -100, 255, 32767, -32768, 2147483647, -2147483647 - 1};
  for (int n = 0; n < 300000; ++n) {
    const auto r = random();
    // Every length of digits, both signs.
    values.push_back(static_cast<std::int32_t>(r) >> (r >> 59));
  }
  int mismatches = 0;
  for (std::size_t k = 0; k < values.size(); ++k) {
    const std::int64_t v = values[k];
    const int width = 1 + static_cast<int>(k % 40);
    struct Field {
      int type;
      std::int64_t value;
      std::uint8_t bytes[4];
    };
    // Each type is expected to show the number as its own width cuts it: 70000 is 4464 as a short
    // and 112 as a byte.
    Field fields[] = {{type_long, static_cast<std::int32_t>(v), {}},
                      {type_short, static_cast<std::int16_t>(v), {}},
                      {type_byte, static_cast<std::uint8_t>(v), {}}};
    store_le32(fields[0].bytes, static_cast<std::uint32_t>(v));
    store_le16(fields[1].bytes, static_cast<std::uint16_t>(v));
    fields[2].bytes[0] = static_cast<std::uint8_t>(v);
    for (const Field& f : fields) {
      char text[48];
      // The filling shows a write past the field: the character right after the width must still
      // be '#', so not even a terminator may be added.
      std::memset(text, '#', sizeof text);
      field_to_text(f.bytes, f.type, text, width, 0, 0);
      const std::string expected = reference::place_right(std::to_string(f.value), width);
      if (std::string(text, static_cast<std::size_t>(width)) != expected || text[width] != '#') {
        ADD_FAILURE() << "type " << f.type << " value " << f.value << " width " << width << ": ["
                      << std::string(text, static_cast<std::size_t>(width) + 1) << "] != ["
                      << expected << "]";
        if (++mismatches == 20) return;
      }
    }
  }
}

// Texts of every shape the parsers meet: REAL texts, dBase fields, random
// strings of number characters (most of them no number), long digit runs and
// exponents at the limits.
std::vector<std::string> make_number_texts() {
  std::mt19937_64 random(77);
  std::vector<std::string> texts;
  const std::vector<double>& all = values();
  for (std::size_t k = 0; k < all.size(); k += 2) {
    std::string text = reference::format_real(all[k]);
    texts.push_back(text);
    if (k % 7 == 0) texts.push_back(std::string(k % 5, ' ') + text + std::string(k % 3, ' '));
  }
  static constexpr char kAlphabet[] = " +-.0123456789eEhHbBoOxXaAfF";
  for (int n = 0; n < 400000; ++n) {
    std::string text;
    const std::size_t length = random() % 24;
    for (std::size_t k = 0; k < length; ++k) {
      const auto r = random();
      // Digits most of the time, so that many texts are numbers.
      text += r % 3 != 0 ? static_cast<char>('0' + r / 3 % 10)
                         : kAlphabet[r / 3 % (sizeof kAlphabet - 1)];
    }
    texts.push_back(text);
  }
  for (int n = 0; n < 20000; ++n) {
    // Up to 120 digits, so some texts pass the 99 characters at which the REAL parser cuts.
    std::string digits(1 + random() % 120, '0');
    for (char& c : digits) c = static_cast<char>('0' + random() % 10);
    // Built by appending: the operator+ forms trip a false -Wrestrict of g++ 12.
    auto joined = [](std::string a, const std::string& b) { return a.append(b); };
    texts.push_back(digits);
    texts.push_back(joined("0.", digits));
    texts.push_back(
        joined(digits.substr(0, digits.size() / 2) + ".", digits.substr(digits.size() / 2)));
    texts.push_back(joined(digits + "E-", std::to_string(random() % 400)));
    texts.push_back(
        joined(joined("-", std::to_string(random())) + "E", std::to_string(random() % 400)));
  }
  // Chosen for the limits: 2^53 and the tie just above it, the two sides of 2^64, the exact power
  // 1E22 and the inexact 1E23, the edges of overflow and underflow, and incomplete exponents.
  for (const char* text : {"9007199254740992",
                           "9007199254740993",
                           "9007199254740993E3",
                           "18446744073709551615",
                           "18446744073709551616",
                           "1E22",
                           "1E23",
                           "1E-22",
                           "1E-23",
                           "123456789E-30",
                           "0E999999",
                           "0E-999999",
                           "1E2147483648",
                           "1E-2147483649",
                           "1E308",
                           "1E309",
                           "1.8E308",
                           "1E-324",
                           "2.5E-324",
                           "2.4703282292062328E-324",
                           "-0",
                           "-0.0",
                           "+.0E0",
                           "0.",
                           ".0",
                           "1.e5",
                           ".5E",
                           "1e",
                           "1e+",
                           "1e-",
                           "1e+5x"})
    texts.push_back(text);
  return texts;
}

const std::vector<std::string>& number_texts() {
  static const std::vector<std::string> all = make_number_texts();
  return all;
}

TEST(ConvertReference, TextToRealAsTheLibraryParserAfterTheSyntaxCheck) {
  int mismatches = 0;
  for (const std::string& text : number_texts()) {
    NumberStatus parsed;
    const double got = text_to_real(text.c_str(), &parsed);
    const bool error = parsed.error;
    const bool fraction = parsed.has_fraction;
    const reference::Parsed expected = reference::text_to_real(text.c_str());
    // Value and flags are compared even when an error is expected, so the partial value left by a
    // failed parse is tested as well.
    if (bits_of(got) != bits_of(expected.value) || error != expected.error ||
        fraction != expected.fraction) {
      ADD_FAILURE() << "[" << text << "]: " << got << " " << error << fraction
                    << " != " << expected.value << " " << expected.error << expected.fraction;
      if (++mismatches == 20) return;
    }
  }
}

TEST(ConvertReference, TextToLongAsDigitByDigit) {
  int mismatches = 0;
  std::vector<std::string> texts = number_texts();
  for (const char* text : {"2147483647", "2147483648", "-2147483648", "7FFFFFFFH", "80000000H",
                           "11111111111111111111111111111111B", "17777777777O", "20000000000O"})
    texts.push_back(text);
  for (const std::string& text : texts) {
    // The parser changes its argument in place, so each text gets a writable copy, which is then
    // compared with the expected remainder.
    char buffer[256];
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    NumberStatus parsed;
    const std::int32_t got = text_to_long(buffer, &parsed);
    const reference::LongParsed expected = reference::text_to_long(text);
    if (got != expected.value || parsed.error != expected.error || buffer != expected.after) {
      ADD_FAILURE() << "[" << text << "]: " << got << " " << parsed.error << " [" << buffer
                    << "] != " << expected.value << " " << expected.error << " [" << expected.after
                    << "]";
      if (++mismatches == 20) return;
    }
  }
}

}  // namespace
}  // namespace tolx
