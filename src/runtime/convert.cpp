// Value conversions: number texts through std::to_chars / std::from_chars only,
// so that no text depends on the process locale.
#include "runtime/convert.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "runtime/bytes.h"

namespace tolx {

namespace {

constexpr int kRealDigits = 14;              // significant digits of the REAL text
constexpr int kParseCopy = 99;               // text_to_real looks at no more than this
constexpr std::int32_t kFirstDate = 4;       // 1 January 1801
constexpr std::int32_t kLastDate = 109211;   // 31 December 2099
constexpr std::int32_t kLastTime = 8640000;  // 23:59:59.99

constexpr int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

bool is_leap(int year) { return year % 4 == 0 && year != 1900; }

// The powers of ten that a double holds exactly.
constexpr int kLastExactPower = 22;
constexpr double kExactPowers[kLastExactPower + 1] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// 10 to the power n; exact for |n| <= 22 in the positive direction.
double power_of_ten(int n) {
  if (n >= 0 && n <= kLastExactPower) return kExactPowers[n];
  if (n < 0 && n >= -kLastExactPower) return 1.0 / kExactPowers[-n];
  return std::pow(10.0, n);
}

// The decimal digits of a number: digits[0, count) with no trailing zeros
// (count >= 1), the zeros up to the 14th digit behind them, and the decimal
// exponent of the first digit. The array is larger than the digits, so that
// they can be copied in blocks of 16.
struct DecimalDigits {
  char digits[32];
  int count = 0;
  int exponent = 0;
};

// Two decimal digits of 0..99 at out.
void put_two_digits(unsigned value, char* out) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  std::memcpy(out, kPairs + 2 * value, 2);
}

// The 14 decimal digits of q (below 10^14) at out, leading zeros included.
// The two halves are independent, so that their divisions overlap.
void fourteen_digit_text(std::uint64_t q, char* out) {
  const auto high = static_cast<unsigned>(q / 100000000);  // six digits
  const auto low = static_cast<unsigned>(q % 100000000);   // eight digits
  put_two_digits(high / 10000, out);
  put_two_digits(high / 100 % 100, out + 2);
  put_two_digits(high % 100, out + 4);
  put_two_digits(low / 1000000, out + 6);
  put_two_digits(low / 10000 % 100, out + 8);
  put_two_digits(low / 100 % 100, out + 10);
  put_two_digits(low % 100, out + 12);
}

// The magnitude rounded to 14 significant digits, halves to even as the
// library's correctly rounded conversion does: q in 10^13..10^14-1 and the
// decimal exponent of its first digit, so that the rounded value is
// q * 10^(exponent - 13). Done by exact integer arithmetic for magnitudes
// from 1e-9 up to below 1e14; false for any other. With the magnitude
// m / 2^k (m the 53-bit significand) and X its decimal exponent, q is
// m * 10^(13 - X) / 2^k rounded: for X in -9..13 the product fits 128 bits
// and the division is a shift, whose remainder tells exactly whether the
// value lies below, on or above the half.
bool round_to_fourteen(double magnitude, std::uint64_t& q, int& exponent) {
  if (!(magnitude >= 1e-9 && magnitude < 1e14)) return false;
  using Wide = unsigned __int128;
  static constexpr auto kWidePowers = [] {
    std::array<Wide, kLastExactPower + 1> powers{};
    powers[0] = 1;
    for (std::size_t k = 1; k < powers.size(); ++k) powers[k] = powers[k - 1] * 10;
    return powers;
  }();
  constexpr std::uint64_t kLow = 10000000000000u;  // 10^13
  std::uint64_t bits = 0;
  std::memcpy(&bits, &magnitude, sizeof bits);
  const int biased = static_cast<int>(bits >> 52);  // no sign bit: the magnitude is positive
  const std::uint64_t significand =
      (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int shift = 1075 - biased;  // magnitude = significand / 2^shift; 6..82 here
  // floor(binary exponent * log10(2)): the decimal exponent or one below it.
  exponent = static_cast<int>((static_cast<std::int64_t>(biased - 1023) * 1292913986) >> 32);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int scale = kRealDigits - 1 - exponent;
    if (scale < 0 || scale > kLastExactPower) return false;
    const Wide product = significand * kWidePowers[static_cast<std::size_t>(scale)];
    const Wide quotient = product >> shift;
    if (quotient >= kLow * 10) {
      ++exponent;
      continue;
    }
    if (quotient < kLow) {
      --exponent;
      continue;
    }
    const Wide remainder = product - (quotient << shift);
    const Wide half = Wide{1} << (shift - 1);
    q = static_cast<std::uint64_t>(quotient);
    if (remainder > half || (remainder == half && (q & 1) != 0)) ++q;
    if (q == kLow * 10) {  // rounded up to the next power of ten
      q = kLow;
      ++exponent;
    }
    return true;
  }
  return false;
}

// The digits of round_to_fourteen's result.
void fourteen_digits(std::uint64_t q, int exponent, DecimalDigits& d) {
  fourteen_digit_text(q, d.digits);
  int count = kRealDigits;
  while (count > 1 && d.digits[count - 1] == '0') --count;
  d.count = count;
  d.exponent = exponent;
}

// The general notation of rounded digits: fixed for exponents -4 to 13,
// else mantissa and exponent with at least two exponent digits. Writes a
// terminated text and returns its length.
int general_text(bool negative, const DecimalDigits& d, char* out) {
  char* p = out;
  if (negative) *p++ = '-';
  const int exponent = d.exponent;
  if (exponent >= -4 && exponent < kRealDigits) {
    if (exponent >= 0) {
      // The integer part is the first exponent + 1 of the 14 digits (their
      // zeros included), the fraction the rest up to count. Copied in blocks
      // of 16, which stay within the 32 bytes of out: at most one sign, 14
      // digits and a point come before the last block's start.
      std::memcpy(p, d.digits, 16);
      p += exponent + 1;
      if (d.count > exponent + 1) {
        *p++ = '.';
        std::memcpy(p, d.digits + exponent + 1, 16);
        p += d.count - (exponent + 1);
      }
    } else {
      *p++ = '0';
      *p++ = '.';
      for (int k = 1; k < -exponent; ++k) *p++ = '0';
      for (int k = 0; k < d.count; ++k) *p++ = d.digits[k];
    }
  } else {
    *p++ = d.digits[0];
    if (d.count > 1) {
      *p++ = '.';
      for (int k = 1; k < d.count; ++k) *p++ = d.digits[k];
    }
    *p++ = 'e';
    *p++ = exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) *p++ = '0';
    p = std::to_chars(p, p + 4, magnitude).ptr;
  }
  *p = '\0';
  return static_cast<int>(p - out);
}

// An integral magnitude below 10^14 (so that its 14-digit text is the
// integer itself).
bool is_small_integer(double magnitude) {
  return magnitude < 1e14 && magnitude == std::trunc(magnitude);
}

// The REAL text by the library's correctly rounded 14-digit conversion: the
// path for the values the shortcuts of format_real leave alone.
int exact_real_text(double value, char* out) {
  const auto result = std::to_chars(out, out + 31, value, std::chars_format::general, kRealDigits);
  *result.ptr = '\0';
  return static_cast<int>(result.ptr - out);
}

// Text of a value that is not a finite number: "nan" (sign dropped), "inf" or
// "-inf".
int format_non_finite(double value, char* out) {
  const char* text = std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
  const int length = static_cast<int>(std::strlen(text));
  std::memcpy(out, text, static_cast<std::size_t>(length) + 1);
  return length;
}

// The value rounded to `digits` significant digits, as the digit string
// (terminated, no trailing zeros beyond the first digit kept) and the decimal
// exponent of the first digit. value must be finite and not zero.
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
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), result.ptr, exponent);
}

// Fixed notation of a digit string with exponent, into out; returns the length
// or -1 when it would be longer than limit.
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

// Mantissa and exponent notation ("1.5e+20", at least two exponent digits) of
// a digit string with exponent; returns the length.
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
  if (magnitude < 10) *p++ = '0';
  p = std::to_chars(p, p + 4, magnitude).ptr;
  *p = '\0';
  return static_cast<int>(p - out);
}

// Writes text right-aligned in width characters, blank-filled on the left; a
// longer text keeps its leftmost width characters.
void place_right(const char* text, int length, char* destination, int width) {
  if (length >= width) {
    std::memcpy(destination, text, static_cast<std::size_t>(width));
    return;
  }
  std::memset(destination, ' ', static_cast<std::size_t>(width - length));
  std::memcpy(destination + (width - length), text, static_cast<std::size_t>(length));
}

// The decimal text of an integer as place_right would write it: digits are
// made from the right in a blank block, which usually becomes the field in
// one copy. True when the text was longer than width (and so cut).
bool place_integer(std::int32_t value, char* destination, int width) {
  char block[32];
  std::memset(block, ' ', sizeof block);
  char* const block_end = block + sizeof block;
  char* p = block_end;
  std::uint32_t magnitude =
      value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  while (magnitude >= 100) {
    p -= 2;
    put_two_digits(magnitude % 100, p);
    magnitude /= 100;
  }
  if (magnitude >= 10) {
    p -= 2;
    put_two_digits(magnitude, p);
  } else {
    *--p = static_cast<char>('0' + magnitude);
  }
  if (value < 0) *--p = '-';
  const int length = static_cast<int>(block_end - p);
  if (length >= width) {  // the leftmost width characters
    std::memcpy(destination, p, static_cast<std::size_t>(width));
  } else if (width <= static_cast<int>(sizeof block)) {
    std::memcpy(destination, block_end - width, static_cast<std::size_t>(width));
  } else {
    place_right(p, length, destination, width);
  }
  return length > width;
}

// A real number into width characters. The 14-digit text when it fits;
// otherwise the same value with as many significant digits as fit, rounded,
// in whichever notation fits (a cut number text would read as another value);
// only when no form fits, the leftmost characters of the 14-digit text.
// True when the text written shows fewer digits than the 14-digit text, or is
// cut; the same 14 digits in the other notation, or a negative zero written
// as "0", are the same value and do not count.
bool place_real(double value, char* destination, int width) {
  char text[32];
  const int length = format_real(value, text);
  if (length <= width || !std::isfinite(value)) {
    place_right(text, length, destination, width);
    return length > width;
  }
  if (value == 0) {  // "-0" in one character: the same value is "0"
    place_right("0", 1, destination, width);
    return false;
  }
  const bool negative = std::signbit(value);
  char digits[24];
  char form[32];
  // Only reached for widths below the longest 14-digit text (21 characters),
  // so every form fits the buffer; the limit keeps it so regardless.
  const int limit = std::min(width, static_cast<int>(sizeof form) - 1);
  for (int precision = kRealDigits; precision >= 1; --precision) {
    int exponent = 0;
    significant_digits(value, precision, digits, exponent);
    const bool fixed_first = exponent >= -4 && exponent < precision;
    const int fixed_length = build_fixed(negative, digits, exponent, form, limit);
    if (fixed_first && fixed_length >= 0) {
      place_right(form, fixed_length, destination, width);
      return precision < kRealDigits;
    }
    const int exponent_length = build_exponent(negative, digits, exponent, form);
    if (exponent_length <= width) {
      place_right(form, exponent_length, destination, width);
      return precision < kRealDigits;
    }
    if (!fixed_first && build_fixed(negative, digits, exponent, form, limit) >= 0) {
      place_right(form, static_cast<int>(std::strlen(form)), destination, width);
      return precision < kRealDigits;
    }
  }
  place_right(text, length, destination, width);
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Digit value of an upper-case character in the given base, or -1.
int digit_value(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v < base ? v : -1;
}

}  // namespace

// ---- Text operations ---------------------------------------------------

int trim_right(char* text) {
  int length = static_cast<int>(std::strlen(text));
  while (length > 0 && text[length - 1] == ' ') --length;
  text[length] = '\0';
  return length;
}

char* pad_right(char* text, int width) {
  int length = static_cast<int>(std::strlen(text));
  if (width != 0 && length < width) {
    while (length < width) text[length++] = ' ';
    text[length] = '\0';
  }
  return text;
}

int right_justify(char* text, int length) {
  const int text_length = static_cast<int>(std::strlen(text));
  // Never look past the terminator, whatever length the caller gives.
  const int n = (length <= 0 || length > text_length) ? text_length : length;
  if (n == 0 || text[n - 1] != ' ') return 0;
  int last = n - 1;
  while (last >= 0 && text[last] == ' ') --last;
  if (last < 0) return 0;  // all blank
  const int moved = n - 1 - last;
  std::memmove(text + moved, text, static_cast<std::size_t>(last) + 1);
  std::memset(text, ' ', static_cast<std::size_t>(moved));
  return moved;
}

int left_justify(char* text) {
  const int n = static_cast<int>(std::strlen(text));
  int first = 0;
  while (first < n && text[first] == ' ') ++first;
  if (first == 0 || first == n) return 0;
  std::memmove(text, text + first, static_cast<std::size_t>(n - first));
  std::memset(text + (n - first), ' ', static_cast<std::size_t>(first));
  return first;
}

void to_upper(char* text, int count) {
  // The count is tested first: a text of exactly count characters need not be terminated.
  for (int k = 0; (count == 0 || k < count) && text[k] != '\0'; ++k) {
    if (text[k] >= 'a' && text[k] <= 'z') text[k] = static_cast<char>(text[k] - 'a' + 'A');
  }
}

int find_char(const char* text, char c) {
  int k = 0;
  while (text[k] != '\0' && text[k] != c) ++k;
  return k;
}

// ---- Number texts ------------------------------------------------------

int format_real(double value, char* out) {
  if (!std::isfinite(value)) return format_non_finite(value, out);
  // General notation with 14 digits: fixed for decimal exponents -4 to 13,
  // otherwise "1.5e+20"; trailing zeros and a bare point dropped. A negative
  // zero keeps its sign ("-0"), as the general notation writes it.
  const bool negative = std::signbit(value);
  const double magnitude = std::fabs(value);
  if (is_small_integer(magnitude)) {
    char* p = out;
    if (negative) *p++ = '-';
    p = std::to_chars(p, p + 16, static_cast<std::uint64_t>(magnitude)).ptr;
    *p = '\0';
    return static_cast<int>(p - out);
  }
  std::uint64_t q = 0;
  int exponent = 0;
  if (round_to_fourteen(magnitude, q, exponent)) {
    DecimalDigits d;
    fourteen_digits(q, exponent, d);
    return general_text(negative, d, out);
  }
  return exact_real_text(value, out);
}

int format_long(std::int64_t value, char* out) {
  const auto result = std::to_chars(out, out + 23, value);
  *result.ptr = '\0';
  return static_cast<int>(result.ptr - out);
}

// ---- Value conversions -------------------------------------------------

int field_to_text(const std::uint8_t* source, int type, char* destination, int width,
                  int digits_before, int digits_after, bool* shortened) {
  if (type < type_long || type > type_decimal) return -1;
  bool fewer = false;
  if (width > 0) {
    switch (type) {
      case type_string:
      case type_picture:
      case type_group:
        std::memcpy(destination, source, static_cast<std::size_t>(width));
        break;
      case type_long:
        fewer = place_integer(load_le32s(source), destination, width);
        break;
      case type_short:
        fewer = place_integer(load_le16s(source), destination, width);
        break;
      case type_byte:
        fewer = place_integer(source[0], destination, width);
        break;
      case type_real:
        fewer = place_real(load_f64_le(source), destination, width);
        break;
      default:  // type_decimal
        fewer =
            place_real(decimal_to_real(source, digits_before, digits_after), destination, width);
        break;
    }
  }
  if (shortened != nullptr) *shortened = fewer;
  return 0;
}

double decimal_to_real(const std::uint8_t* source, int i, int d) {
  if (i < 0) i = 0;
  if (d < 0) d = 0;
  const bool negative = (source[0] & 0x80) != 0;
  auto digit_at = [source](int k) {
    const int nibble = k + 1;
    const std::uint8_t byte = source[nibble / 2];
    return (nibble % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
  };
  double sum = 0;
  int k = 0;
  if (i <= 15) {
    // Every term and partial sum of the integer digits is an integer below
    // 2^53 (nibbles up to 15 included), so the sum is exact either way.
    std::uint64_t whole = 0;
    for (; k < i; ++k) whole = whole * 10 + static_cast<unsigned>(digit_at(k));
    sum = static_cast<double>(whole);
  }
  for (; k < i + d; ++k) {
    const int digit = digit_at(k);
    if (k < i) {
      sum += digit * power_of_ten(i - 1 - k);
    } else {
      sum += digit / power_of_ten(k - i + 1);
    }
  }
  if (negative) sum = -sum;
  return round_to_step(sum, power_of_ten(-d));
}

void real_to_decimal(double value, std::uint8_t* destination, int i, int d) {
  if (i < 0) i = 0;
  if (d < 0) d = 0;
  std::memset(destination, 0, static_cast<std::size_t>(decimal_size(i, d)));
  // A value that is not a finite number has no digits: it is stored as zero.
  if (!std::isfinite(value)) return;
  if (value < 0) {
    destination[0] = 0x80;
    value = -value;
  }
  const double unit = power_of_ten(-d);
  value += 0.5 * unit;
  if (unit > value) {
    destination[0] = 0;  // below half a unit of the last place: positive zero
    return;
  }
  value = std::fmod(value, power_of_ten(i));
  auto store = [&](int k, double digit_real) {
    // Floating error must never let a digit spill into the next nibble.
    int digit = static_cast<int>(digit_real);
    if (digit < 0) digit = 0;
    if (digit > 9) digit = 9;
    const int nibble = k + 1;
    if (nibble % 2 == 0) {
      destination[nibble / 2] |= static_cast<std::uint8_t>(digit << 4);
    } else {
      destination[nibble / 2] |= static_cast<std::uint8_t>(digit);
    }
    return digit;
  };
  int k = 0;
  for (int p = i - 1; p >= 0; --p, ++k) {
    const double weight = power_of_ten(p);
    const int digit = store(k, std::floor(value / weight));
    value -= digit * weight;
    if (value < 0) value = 0;
  }
  for (int place = 1; place <= d; ++place, ++k) {
    const double scale = power_of_ten(place);
    const int digit = store(k, std::floor(value * scale));
    value -= digit / scale;
    if (value < 0) value = 0;
  }
}

namespace {

// The value that the REAL text of value reads back as: the value reduced
// to 14 significant digits. For the digits q and exponent that
// round_to_fourteen finds, q * 10^(exponent - 13) is one correctly rounded
// operation on exact operands, so it is the same double the parser makes of
// the text; other values go through the text itself.
double through_real_text(double value) {
  const double magnitude = std::fabs(value);
  if (is_small_integer(magnitude)) return value;  // the text is the integer itself
  std::uint64_t q = 0;
  int exponent = 0;
  if (round_to_fourteen(magnitude, q, exponent)) {
    // q < 2^53 and 10^|exponent - 13| <= 10^22 are exact.
    const int scale = exponent - (kRealDigits - 1);
    const double digits = static_cast<double>(q);
    const double reduced =
        scale >= 0 ? digits * kExactPowers[scale] : digits / kExactPowers[-scale];
    return std::signbit(value) ? -reduced : reduced;
  }
  char text[32];
  format_real(value, text);
  return text_to_real(text);
}

}  // namespace

double round_to_step(double value, double step) {
  if (step == 0 || value == 0) return 0;
  // A value that is not a finite number has no nearer multiple.
  if (!std::isfinite(value)) return value;
  double q = value / step;
  if (!std::isfinite(q) || !std::isfinite(q * 10)) return value;
  if (step < 1) {
    q *= 10;
    q = through_real_text(q);  // 14 significant digits, as the REAL text reads back
    q += q >= 0 ? 5 : -5;
    q = std::trunc(q);
    q /= 10;
    q = std::trunc(q);
  } else {
    q += q >= 0 ? 0.5 : -0.5;
    q = std::trunc(q);
  }
  return q * step;
}

// ---- Parsers -----------------------------------------------------------

double text_to_real(const char* text, NumberStatus* status) {
  NumberStatus unused;
  NumberStatus& found = status != nullptr ? *status : unused;
  found = {};
  // The text is read in place: its first 99 characters, trailing blanks
  // cut, letters taken as upper case.
  std::size_t n = 0;  // one past the last character that is no blank
  for (std::size_t k = 0; k < kParseCopy && text[k] != '\0'; ++k)
    if (text[k] != ' ') n = k + 1;
  if (n == 0) return 0;
  const char* const end = text + n;

  const char last = upper(text[n - 1]);
  if (last == 'E') {
    found.error = true;
    return 0;
  }
  if (last == 'H' || last == 'B' || last == 'O') {
    const int base = last == 'H' ? 16 : (last == 'B' ? 2 : 8);
    // A suffix with no digits before it is no number.
    if (n == 1) found.error = true;
    double value = 0;
    for (std::size_t k = 0; k + 1 < n; ++k) {
      const int digit = digit_value(upper(text[k]), base);
      if (digit < 0) {
        found.error = true;
        return value;
      }
      value = value * base + digit;
    }
    return value;
  }

  // Decimal form: blanks, [sign] digits [. digits] [E [sign] digits]. The
  // syntax is checked here, so that forms the library parser would also take
  // (infinity, NaN, hexadecimal) are not numbers. The same pass gathers the
  // digits, exactly while there are at most 19 of them, and the decimal
  // exponent.
  const char* p = text;
  while (*p == ' ') ++p;  // stops before end: the last character is no blank
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  const char* const start = p;
  std::uint64_t digits = 0;  // wraps when there are more than 19: not used then
  int mantissa_digits = 0;
  int fraction_digits = 0;
  for (; p < end && is_digit(*p); ++p, ++mantissa_digits)
    digits = digits * 10 + static_cast<unsigned>(*p - '0');
  const bool point = p < end && *p == '.';
  if (point) {
    for (++p; p < end && is_digit(*p); ++p, ++mantissa_digits, ++fraction_digits)
      digits = digits * 10 + static_cast<unsigned>(*p - '0');
  }
  if (mantissa_digits == 0) {
    found.error = true;
    return 0;
  }
  bool has_exponent = false;
  bool exponent_negative = false;
  int exponent = 0;
  if (p < end && upper(*p) == 'E') {
    const char* q = p + 1;
    if (q < end && (*q == '+' || *q == '-')) {
      exponent_negative = *q == '-';
      ++q;
    }
    if (q < end && is_digit(*q)) {
      for (; q < end && is_digit(*q); ++q)
        if (exponent < 100000) exponent = exponent * 10 + (*q - '0');
      p = q;
      has_exponent = true;
    }
  }
  double value = 0;
  const int scale = (exponent_negative ? -exponent : exponent) - fraction_digits;
  const int size = scale < 0 ? -scale : scale;
  if (mantissa_digits <= 19 && digits <= (std::uint64_t{1} << 53) && size <= kLastExactPower) {
    // Both operands exact: one correctly rounded operation gives the double
    // nearest the text, as the library parser does.
    const double m = static_cast<double>(digits);
    value = scale >= 0 ? m * kExactPowers[size] : m / kExactPowers[size];
  } else {
    const auto result = std::from_chars(start, p, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
      // With at most 99 characters only the exponent can take the value out
      // of range: a negative one underflows to zero, a positive one is too
      // large for a REAL and is no number.
      if (!exponent_negative) {
        found.error = true;
        return 0;
      }
      value = 0;
    }
  }
  if (negative) value = -value;
  if (p != end) {
    found.error = true;
    return value;
  }
  if (point || has_exponent) found.has_fraction = true;
  return value;
}

std::int32_t text_to_long(char* text, NumberStatus* status) {
  NumberStatus unused;
  NumberStatus& found = status != nullptr ? *status : unused;
  found = {};
  // One digit, or a minus and one digit (the indicators of a DIF file):
  // nothing to upper-case or cut.
  if (is_digit(text[0]) && text[1] == '\0') return text[0] - '0';
  if (text[0] == '-' && is_digit(text[1]) && text[2] == '\0') return '0' - text[1];
  // Upper case and trailing blanks cut in one pass: the caller's text is
  // left so.
  int length = 0;
  for (int k = 0; text[k] != '\0'; ++k) {
    const char c = text[k];
    text[k] = upper(c);
    if (c != ' ') length = k + 1;
  }
  text[length] = '\0';
  if (length == 0) return 0;

  const char last = text[length - 1];
  int base = 10;
  int suffix = -1;  // position of the base letter, if any
  if (last == 'B') {
    base = 2;
  } else if (last == 'H') {
    base = 16;
  } else if (last == 'O') {
    base = 8;
  } else if (last < '0' || last > '9') {
    found.error = true;
  }
  if (base != 10) {
    suffix = length - 1;
    if (length == 1) {
      found.error = true;
      return 0;
    }
  }

  int k = 0;
  while (text[k] == ' ') ++k;
  if (text[k] == '\0') return 0;
  bool negative = false;
  if (text[k] == '-' || text[k] == '+') {
    negative = text[k] == '-';
    ++k;
  }
  // A base letter with no digit before it ("H", "-H", "  +B") is no number.
  if (suffix >= 0 && k == suffix) {
    found.error = true;
    return 0;
  }

  // Accumulated wider than 32 bits, so that overflow is seen before it could
  // wrap; on overflow the value before the offending digit is returned.
  std::int64_t value = 0;
  for (; text[k] != '\0' && k != suffix; ++k) {
    const int digit = digit_value(text[k], base);
    if (digit < 0) {
      found.error = true;
      break;
    }
    const std::int64_t next = value * base + digit;
    if (next > 2147483647) {
      found.error = true;
      break;
    }
    value = next;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

// ---- Dates and times ---------------------------------------------------

int date_is_valid(int month, int day, int year) {
  if (year < 1801 || year > 2099) return -1;
  if (month < 1 || month > 12) return -1;
  int days = kDaysInMonth[month - 1];
  if (month == 2 && is_leap(year)) days = 29;
  if (day < 1 || day > days) return -1;
  return 0;
}

std::int32_t date_from_mdy(int month, int day, int year) {
  if (year < 100) year += 1900;
  if (date_is_valid(month, day, year) != 0) return -1;
  std::int32_t value = (year - 1801) * 1461 / 4 + kDaysBefore[month - 1] + day + 3;
  if (year > 1900) value -= 1;
  if (month > 2 && is_leap(year)) value += 1;
  return value;
}

int date_to_mdy(std::int32_t date, int& month, int& day, int& year) {
  if (date < kFirstDate || date > kLastDate) {
    month = day = year = 0;
    return -1;
  }
  // Estimate the year from the mean year length, then settle it on the
  // value of its 1 January.
  int y = 1801 + static_cast<int>((static_cast<std::int64_t>(date - kFirstDate) * 4) / 1461);
  if (y > 2099) y = 2099;
  while (y > 1801 && date_from_mdy(1, 1, y) > date) --y;
  while (y < 2099 && date_from_mdy(1, 1, y + 1) <= date) ++y;
  int m = 12;
  while (m > 1 && date_from_mdy(m, 1, y) > date) --m;
  year = y;
  month = m;
  day = static_cast<int>(date - date_from_mdy(m, 1, y)) + 1;
  return 0;
}

std::int32_t time_from_hms(int hours, int minutes, int seconds, int hundredths) {
  // Negative parts are no time of day either.
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59) {
    return -1;
  }
  const std::int64_t value =
      std::int64_t{hours} * 360000 + minutes * 6000 + seconds * 100 + hundredths + 1;
  return static_cast<std::int32_t>(value);
}

int time_to_hms(std::int32_t time, int& hours, int& minutes, int& seconds, int& hundredths) {
  if (time < 1 || time > kLastTime) {
    hours = minutes = seconds = hundredths = 0;
    return -1;
  }
  std::int32_t t = time - 1;
  hours = static_cast<int>(t / 360000);
  t %= 360000;
  minutes = static_cast<int>(t / 6000);
  t %= 6000;
  seconds = static_cast<int>(t / 100);
  hundredths = static_cast<int>(t % 100);
  return 0;
}

}  // namespace tolx
