/*
 * Runs the conversion routines over tables of inputs and exact expected results, from text
 * trimming and number formatting to DECIMAL packing, rounding, number parsing, dates and times.
 * Small helpers turn native numbers into little-endian field bytes, which the field tests pass to
 * field_to_text with a type code, a width and two digit counts. Computed doubles are often
 * compared through real_text, so two values count as equal when their 14-digit texts match.
 * Several tests put filler or deliberately wrong values into the outputs first, so a stray write
 * or a missing one shows up. The tests share no mutable state and can run in any order.
 */
#include "runtime/convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "runtime/bytes.h"

namespace tolx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Also checks the returned length against the terminator on each use. The longest form, such as
// "-1.2345678901234e-308", takes 21 characters and a NUL, so 32 bytes leave room.
std::string real_text(double v) {
  char out[32];
  const int n = format_real(v, out);
  EXPECT_EQ(n, static_cast<int>(std::strlen(out)));
  return out;
}

// The cast to unsigned keeps the two's complement pattern: INT32_MIN becomes 0x80000000 and is
// stored as 00 00 00 80.
Bytes long_bytes(std::int32_t v) {
  Bytes b(4);
  store_le32(b.data(), static_cast<std::uint32_t>(v));
  return b;
}
// As with long_bytes, the sign survives as bits: -5 becomes 0xFFFB, stored as FB FF.
Bytes short_bytes(std::int16_t v) {
  Bytes b(2);
  store_le16(b.data(), static_cast<std::uint16_t>(v));
  return b;
}
Bytes real_bytes(double v) {
  Bytes b(8);
  store_f64_le(b.data(), v);
  return b;
}

// ---- Text operations ---------------------------------------------------

TEST(TextOps, TrimPadAndJustify) {
  // arg is a width for "pad" and "right" and a character count for "upper"; the other operations
  // ignore it. result is the return value, and stays 0 for operations whose return is not a
  // number.
  struct Case {
    const char* op;
    const char* in;
    int arg;
    const char* out;
    int result;
  };
  // The "trim" result is the new length, while "left" and "right" give the number of blanks moved
  // to the other side, 0 for an all-blank text. "pad" leaves a text longer than the width whole.
  // "upper" with count 0 runs to the terminator, and the '{' in its row, the character right after
  // 'z', checks the upper bound of the letter range.
  const Case cases[] = {
      {"trim", "ab  ", 0, "ab", 2},
      {"trim", "   ", 0, "", 0},
      {"trim", "", 0, "", 0},
      {"trim", " a b", 0, " a b", 4},
      {"pad", "ab", 5, "ab   ", 0},
      {"pad", "abcdef", 3, "abcdef", 0},
      {"pad", "ab", 0, "ab", 0},
      {"right", "ab  ", 4, "  ab", 2},
      {"right", " a b  ", 6, "   a b", 2},
      {"right", "    ", 4, "    ", 0},
      {"right", "ab", 2, "ab", 0},
      {"right", "", 0, "", 0},
      {"left", "  ab", 0, "ab  ", 2},
      {"left", "    ", 0, "    ", 0},
      {"left", "ab ", 0, "ab ", 0},
      {"upper", "abcXyz", 3, "ABCXyz", 0},
      {"upper", "a1b-z{", 0, "A1B-Z{", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " [" + c.in + "]");
    // The operations edit in place and "pad" makes the text longer, so each row works on its own
    // writable copy with spare room.
    char buffer[32] = {};
    std::strcpy(buffer, c.in);
    int result = 0;
    const std::string op = c.op;
    if (op == "trim") result = trim_right(buffer);
    if (op == "pad") {
      // pad_right hands back the pointer it was given; result is not set here, which is why the
      // "pad" rows expect 0.
      EXPECT_EQ(pad_right(buffer, c.arg), buffer);
    }
    if (op == "right") result = right_justify(buffer, c.arg);
    if (op == "left") result = left_justify(buffer);
    if (op == "upper") to_upper(buffer, c.arg);
    EXPECT_STREQ(buffer, c.out);
    EXPECT_EQ(result, c.result);
  }
}

TEST(TextOps, UpperCaseWithACountReadsNoFurtherThanTheCount) {
  // A key text of exactly count bytes with no terminator after it.
  std::vector<char> text{'a', 'b', 'c'};
  to_upper(text.data(), 3);
  // Built from iterators because the vector holds no NUL for a C string constructor to stop at.
  EXPECT_EQ(std::string(text.begin(), text.end()), "ABC");
}

TEST(TextOps, FindCharGivesPositionOrTerminator) {
  EXPECT_EQ(find_char("abc", 'b'), 1);
  // A missing character gives the index of the terminator, which equals the length, so callers can
  // tell a miss by the character found there.
  EXPECT_EQ(find_char("abc", 'z'), 3);
  EXPECT_EQ(find_char("", 'a'), 0);
}

// ---- REAL text -----------------------------------------------------------

TEST(FormatReal, FourteenDigitGeneralText) {
  struct Case {
    double value;
    const char* text;
  };
  // Fixed notation holds for up to 14 integer digits and down to 0.0001; beyond that the exponent
  // form takes over, so 1e13 is written out and 1e14 is not. 123456789012345 lies exactly halfway
  // at the 14th digit and goes to the even ...1234. Trailing zeros are dropped, which turns 0.1 +
  // 0.2 into "0.3". NaN loses its sign, infinity keeps it.
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},  // the general notation keeps the sign of zero
      {3.5, "3.5"},
      {100, "100"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.00012345, "0.00012345"},
      {1e20, "1e+20"},
      {123456789012345.0, "1.2345678901234e+14"},
      {99999999999999.0, "99999999999999"},
      {1e13, "10000000000000"},
      {1e14, "1e+14"},
      {-1.2345678901234e-05, "-1.2345678901234e-05"},
      {2.0 / 3.0, "0.66666666666667"},
      {0.1 + 0.2, "0.3"},
      {-123.456, "-123.456"},
      {1e100, "1e+100"},
      {std::numeric_limits<double>::denorm_min(), "4.9406564584125e-324"},
      {DBL_MIN / 4, "5.562684646268e-309"},
      {DBL_MAX, "1.7976931348623e+308"},
      {-DBL_MAX, "-1.7976931348623e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(real_text(c.value), c.text);
  }
}

TEST(FormatLong, SignedDecimal) {
  // A 64-bit value needs at most 20 characters, sign included, plus the terminator.
  char out[24];
  EXPECT_EQ(format_long(-2147483648LL, out), 11);
  EXPECT_STREQ(out, "-2147483648");
  EXPECT_EQ(format_long(0, out), 1);
  EXPECT_STREQ(out, "0");
  // INT64_MIN has no positive counterpart in 64 bits, so this fails if the digits are made by
  // simply negating the signed value.
  format_long(INT64_MIN, out);
  EXPECT_STREQ(out, "-9223372036854775808");
}

// ---- field_to_text -------------------------------------------------------

TEST(FieldToText, NumbersRightAlignedStringsCopied) {
  // i and d, the digits before and after the decimal point, matter only to the DECIMAL rows; the
  // rest pass 0. text is a std::string because one row holds a NUL in the middle.
  struct Case {
    const char* name;
    Bytes source;
    int type;
    int width;
    int i, d;
    std::string text;
  };
  // A REAL too long for its width loses digits by rounding before anything is cut.
  // "-1.2345678901234e-05" has 20 characters, so at width 19 one mantissa digit goes. 99999.99 at
  // width 5 would round to the six characters 100000, so "1e+05" is used. Only when no form fits
  // are the leftmost characters kept, as with "1e+20" at width 4. Integers that are too wide are
  // cut the same way.
  const Case cases[] = {
      {"long min fills 11", long_bytes(INT32_MIN), type_long, 11, 0, 0, "-2147483648"},
      {"long", long_bytes(42), type_long, 5, 0, 0, "   42"},
      {"long too wide keeps left", long_bytes(123456), type_long, 3, 0, 0, "123"},
      {"byte 7", {7}, type_byte, 3, 0, 0, "  7"},
      {"byte 255 unsigned", {255}, type_byte, 4, 0, 0, " 255"},
      {"short -5", short_bytes(-5), type_short, 6, 0, 0, "    -5"},
      {"short sign-extended", {0xFF, 0xFF}, type_short, 3, 0, 0, " -1"},
      {"real 3.5 in 19", real_bytes(3.5), type_real, 19, 0, 0, std::string(16, ' ') + "3.5"},
      {"real exact width", real_bytes(-123.456), type_real, 8, 0, 0, "-123.456"},
      // Texts too long for the width: the same value with fewer digits.
      {"real fewer digits, exponent", real_bytes(-1.2345678901234e-05), type_real, 19, 0, 0,
       "-1.234567890123e-05"},
      {"real 14 digits as fixed", real_bytes(123456789012345.0), type_real, 15, 0, 0,
       "123456789012340"},
      {"real rounded mantissa", real_bytes(123456789012345.0), type_real, 10, 0, 0, "1.2346e+14"},
      {"real small fixed", real_bytes(0.000123456789), type_real, 8, 0, 0, "0.000123"},
      {"real two thirds", real_bytes(2.0 / 3.0), type_real, 5, 0, 0, "0.667"},
      {"real minus two thirds", real_bytes(-2.0 / 3.0), type_real, 5, 0, 0, "-0.67"},
      {"real rounds up to exponent", real_bytes(99999.99), type_real, 5, 0, 0, "1e+05"},
      {"real fraction dropped", real_bytes(1234.5678), type_real, 4, 0, 0, "1235"},
      {"real fraction dropped negative", real_bytes(-1234.5678), type_real, 6, 0, 0, " -1235"},
      {"real nothing fits keeps left", real_bytes(1e20), type_real, 4, 0, 0, "1e+2"},
      {"real negative zero in one", real_bytes(-0.0), type_real, 1, 0, 0, "0"},
      {"real negative zero in two", real_bytes(-0.0), type_real, 2, 0, 0, "-0"},
      {"real nan", real_bytes(std::nan("")), type_real, 5, 0, 0, "  nan"},
      {"real inf cut", real_bytes(-HUGE_VAL), type_real, 2, 0, 0, "-i"},
      {"decimal", {0x81, 0x23, 0x45}, type_decimal, 8, 3, 2, " -123.45"},
      {"decimal too wide", {0x01, 0x23, 0x45}, type_decimal, 4, 3, 2, " 123"},
      {"string copied with NUL", {'A', 'B', 0, 'C'}, type_string, 4, 0, 0, std::string("AB\0C", 4)},
      {"picture", {'1', ' ', '2'}, type_picture, 3, 0, 0, "1 2"},
      {"group", {0x01, 0x02}, type_group, 2, 0, 0, "\x01\x02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One character more than the width, preset to '#': field_to_text fills exactly width
    // characters and adds no terminator, so the last one must survive.
    std::string out(static_cast<std::size_t>(c.width) + 1, '#');
    ASSERT_EQ(field_to_text(c.source.data(), c.type, out.data(), c.width, c.i, c.d), 0);
    EXPECT_EQ(out.back(), '#') << "wrote past width";
    out.pop_back();
    EXPECT_EQ(out, c.text);
  }
}

TEST(FieldToText, FourteenDigitTextThatFitsIsKept) {
  // Wide enough: exactly the REAL text, nothing rounded further.
  const Bytes v = real_bytes(-1.2345678901234e-05);
  // Exactly as wide as the text, with no room for a terminator, so the comparison below passes the
  // length.
  char out[20];
  ASSERT_EQ(field_to_text(v.data(), type_real, out, 20, 0, 0), 0);
  EXPECT_EQ(std::string(out, 20), "-1.2345678901234e-05");
}

// Significant digits written in a number text (leading zeros not counted).
int significant_in(const char* text) {
  int count = 0;
  bool started = false;
  // Stopping at 'e' keeps the exponent out of the count: "1.2346e+14" gives 5.
  for (const char* p = text; *p != '\0' && *p != 'e'; ++p) {
    if (*p < '0' || *p > '9') continue;
    // Zeros count once a nonzero digit has been seen, so "0.0667" gives 3 but "100" also gives 3.
    if (*p != '0') started = true;
    if (started) ++count;
  }
  return count;
}

TEST(FieldToText, ShortenedTextIsTheValueRoundedToTheDigitsShown) {
  // Every shortened form is the value rounded to the digits it shows, never a
  // cut text that reads as another number.
  const double values[] = {
      -1.2345678901234e-05, 123456789012345.0, 2.0 / 3.0, -98765.4321, 1.5e-300,
      6.02214076e23,        99999.99};
  for (double v : values) {
    // At width 7 each listed value still has a rounded form that fits, such as "-1e-05" or
    // "2e-300", so a plain cut is not expected. Width 21 is more than the longest full text needs.
    for (int width = 7; width <= 21; ++width) {
      SCOPED_TRACE(real_text(v) + " in " + std::to_string(width));
      const Bytes b = real_bytes(v);
      // The zero fill supplies the terminator that text_to_real needs, as field_to_text writes
      // none; at width 21 there is still room.
      char out[32] = {};
      ASSERT_EQ(field_to_text(b.data(), type_real, out, width, 0, 0), 0);
      NumberStatus parsed;
      const double back = text_to_real(out, &parsed);
      EXPECT_FALSE(parsed.error) << out;
      // Capped at 14 because a fixed form can show more digits than were kept: "123456789012340"
      // has 15, and its last 0 only holds the place.
      const int shown = std::min(significant_in(out), 14);
      // Rounding to n significant digits moves a value by at most 0.5 * 10^(1-n) of itself. For
      // "0.667", n is 3 and the bound is 0.005 times the value, well above the real difference of
      // about 0.0003. The last factor allows for error in the floating-point arithmetic of the
      // check itself.
      EXPECT_LE(std::fabs(back - v), 0.5 * std::pow(10.0, 1 - shown) * std::fabs(v) * 1.000001)
          << out;
    }
  }
}

TEST(FieldToText, ShortenedTellsWhetherTheWholeNumberTextWasWritten) {
  struct Case {
    const char* name;
    Bytes source;
    int type;
    int width;
    int i, d;
    bool shortened;
  };
  // The flag tells about lost content, not about a changed notation: 123456789012345 at width 15
  // still shows its 14 digits and gives false, at width 10 it shows five and gives true. Writing
  // minus zero as "0" does not count as shortened either.
  const Case cases[] = {
      {"real that fits", real_bytes(3.5), type_real, 19, 0, 0, false},
      {"real of exactly the width", real_bytes(-123.456), type_real, 8, 0, 0, false},
      {"real with fewer digits", real_bytes(-1.2345678901234e-05), type_real, 19, 0, 0, true},
      {"the same 14 digits in fixed notation", real_bytes(123456789012345.0), type_real, 15, 0, 0,
       false},
      {"real with a rounded mantissa", real_bytes(123456789012345.0), type_real, 10, 0, 0, true},
      {"fraction dropped", real_bytes(1234.5678), type_real, 4, 0, 0, true},
      {"nothing fits", real_bytes(1e20), type_real, 4, 0, 0, true},
      {"negative zero as 0", real_bytes(-0.0), type_real, 1, 0, 0, false},
      {"nan cut", real_bytes(std::nan("")), type_real, 2, 0, 0, true},
      {"nan whole", real_bytes(std::nan("")), type_real, 5, 0, 0, false},
      {"long cut", long_bytes(123456), type_long, 3, 0, 0, true},
      {"long whole", long_bytes(-42), type_long, 3, 0, 0, false},
      {"decimal too wide", {0x01, 0x23, 0x45}, type_decimal, 4, 3, 2, true},
      {"string", {'A', 'B'}, type_string, 2, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out(static_cast<std::size_t>(c.width), '#');
    // Starts as the opposite of the expected value, so a call that leaves the flag unset fails in
    // both kinds of row.
    bool shortened = !c.shortened;
    ASSERT_EQ(field_to_text(c.source.data(), c.type, out.data(), c.width, c.i, c.d, &shortened), 0);
    EXPECT_EQ(shortened, c.shortened) << out;
  }
}

TEST(FieldToText, TypeOutsideRangeWritesNothing) {
  const Bytes v = long_bytes(1);
  for (int type : {0, 9, -1, 15}) {
    SCOPED_TRACE(type);
    char out[4] = {'#', '#', '#', '#'};
    // An unknown type is reported by -1 and the output stays as it was, so the caller's old text
    // is still there.
    EXPECT_EQ(field_to_text(v.data(), type, out, 4, 0, 0), -1);
    EXPECT_EQ(std::string(out, 4), "####");
  }
}

// ---- DECIMAL codec -------------------------------------------------------

TEST(Decimal, StoresAndReadsListedValues) {
  // read_back differs from value where storing loses something, through rounding or dropped
  // leading digits.
  struct Case {
    double value;
    int i, d;
    Bytes bytes;
    double read_back;
  };
  // The top bit of the first byte is the sign and its low nibble the first digit; each later byte
  // holds two digits. -123.45 with i=3 and d=2 is scaled to 12345 and packed as 81 23 45. Only the
  // last i+d digits are kept: 1234.5 with i=3 and d=1 becomes 12345, then 2345, stored as 02 34
  // 50. NaN and the infinities are stored as zero.
  const Case cases[] = {
      {-123.45, 3, 2, {0x81, 0x23, 0x45}, -123.45},
      {12.34, 2, 2, {0x01, 0x23, 0x40}, 12.34},  // even digit count: last low nibble 0
      {-0.004, 3, 2, {0x00, 0x00, 0x00}, 0},     // below half a unit: positive zero
      {0.005, 1, 2, {0x00, 0x01}, 0.01},         // half a unit rounds up
      {-0.005, 1, 2, {0x80, 0x01}, -0.01},
      {1234.5, 3, 1, {0x02, 0x34, 0x50}, 234.5},  // integer digits beyond i dropped
      {-1000, 3, 0, {0x80, 0x00}, 0},             // all digits dropped, sign kept
      {99.995, 2, 2, {0x00, 0x00, 0x00}, 0},      // rounds to 100.00, the 1 dropped
      {7, 1, 0, {0x07}, 7},
      {5, 0, 0, {0x00}, 0},
      {0.25, 0, 2, {0x02, 0x50}, 0.25},
      {123456789012.34, 12, 2, {0x01, 0x23, 0x45, 0x67, 0x89, 0x01, 0x23, 0x40}, 123456789012.34},
      {std::nan(""), 3, 2, {0, 0, 0}, 0},
      {HUGE_VAL, 3, 2, {0, 0, 0}, 0},
      {-HUGE_VAL, 3, 2, {0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(real_text(c.value) + " i=" + std::to_string(c.i) + " d=" + std::to_string(c.d));
    // The size is (i + d) / 2 + 1 in whole numbers: 5 digits take 3 bytes, 4 digits also 3, and no
    // digits still take 1 for the sign.
    ASSERT_EQ(decimal_size(c.i, c.d), static_cast<int>(c.bytes.size()));
    Bytes out(c.bytes.size() + 1, 0xEE);
    real_to_decimal(c.value, out.data(), c.i, c.d);
    EXPECT_EQ(out.back(), 0xEE) << "wrote past the field";
    out.pop_back();
    EXPECT_EQ(out, c.bytes);
    // The text comparison tells "-0" from "0", so the row stored as 80 00 also requires decoding
    // to give a plain zero despite the sign bit.
    EXPECT_EQ(real_text(decimal_to_real(out.data(), c.i, c.d)), real_text(c.read_back));
  }
}

TEST(Decimal, RoundTripsRandomValuesWithinDigits) {
  // A fixed seed makes the engine give the same sequence on each run, so a failing value can be
  // reproduced.
  std::mt19937_64 random(20240611);
  // Stops at 14 digits, as many as the REAL text shows; with more, the text comparison at the end
  // could not tell neighbouring values apart.
  for (int total = 1; total <= 14; ++total) {
    for (int d = 0; d <= total; ++d) {
      const int i = total - d;
      const std::uint64_t limit = static_cast<std::uint64_t>(std::pow(10.0, total));
      for (int n = 0; n < 40; ++n) {
        const std::uint64_t magnitude = random() % limit;
        // Zero is kept positive, so the sign check below need not settle how minus zero is stored.
        const bool negative = (random() & 1) != 0 && magnitude != 0;
        // The digits are drawn as a whole number and the point is placed by division: magnitude
        // 1234 with d=2 gives 12.34.
        const double value =
            (negative ? -1.0 : 1.0) * static_cast<double>(magnitude) / std::pow(10.0, d);
        SCOPED_TRACE(real_text(value) + " i=" + std::to_string(i) + " d=" + std::to_string(d));
        Bytes out(static_cast<std::size_t>(decimal_size(i, d)));
        real_to_decimal(value, out.data(), i, d);
        // The nibbles hold exactly the digits of the magnitude.
        std::string digits = std::to_string(magnitude);
        // Leading zeros are stored too, so the expected digits are filled up in front: 42 with
        // total 5 becomes "00042".
        digits.insert(0, static_cast<std::size_t>(total) - digits.size(), '0');
        std::string nibbles;
        for (int k = 1; k <= total; ++k) {
          // Digit 1 is the low nibble of byte 0, digit 2 the high nibble of byte 1, digit 3 its
          // low nibble, and so on. The high nibble of byte 0 is skipped because it carries the
          // sign.
          const std::uint8_t byte = out[static_cast<std::size_t>(k / 2)];
          nibbles += static_cast<char>('0' + ((k % 2 == 0) ? byte >> 4 : byte & 0x0F));
        }
        ASSERT_EQ(nibbles, digits);
        ASSERT_EQ((out[0] & 0x80) != 0, negative);
        ASSERT_EQ(real_text(decimal_to_real(out.data(), i, d)), real_text(value));
      }
    }
  }
}

TEST(Decimal, NibblesAboveNineDoNotBreakDecoding) {
  // The sign bit is clear and the digit nibbles are all 15. The checks ask only for a finite,
  // non-negative result and fix no particular value.
  const Bytes bad = {0x7F, 0xFF, 0xFF};
  const double v = decimal_to_real(bad.data(), 3, 2);
  EXPECT_TRUE(std::isfinite(v));
  EXPECT_GE(v, 0);
}

// ---- round_to_step -------------------------------------------------------

TEST(RoundToStep, NearestMultipleHalvesAwayFromZero) {
  struct Case {
    double value, step, result;
  };
  // 1.005 is stored as a double slightly below 1.005 and must still give 1.01, so the halfway test
  // has to tolerate binary error in value and step. A step of 0 gives 0 instead of dividing by it.
  const Case cases[] = {
      {2.345, 0.01, 2.35}, {-2.345, 0.01, -2.35}, {1.005, 0.01, 1.01},     {2.5, 1, 3},
      {-2.5, 1, -3},       {2.4999, 1, 2},        {1250, 100, 1300},       {1249, 100, 1200},
      {-1250, 100, -1300}, {0.15, 0.1, 0.2},      {0.0004, 0.001, 0},      {0.0005, 0.001, 0.001},
      {0, 0.01, 0},        {3.7, 0, 0},           {123456.789, 1, 123457},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(real_text(c.value) + " step " + real_text(c.step));
    EXPECT_EQ(real_text(round_to_step(c.value, c.step)), real_text(c.result));
  }
}

TEST(RoundToStep, LeavesNonFiniteValuesAlone) {
  EXPECT_EQ(real_text(round_to_step(2.345, 0.01)), "2.35");
  EXPECT_TRUE(std::isnan(round_to_step(std::nan(""), 0.01)));
  EXPECT_EQ(round_to_step(HUGE_VAL, 0.01), HUGE_VAL);
  // DBL_MAX divided by 0.01 overflows to infinity, so a value this large must come back untouched
  // rather than as a product of that quotient.
  EXPECT_EQ(round_to_step(DBL_MAX, 0.01), DBL_MAX);
}

// ---- text_to_real --------------------------------------------------------

TEST(TextToReal, ParsesDecimalAndSuffixForms) {
  struct Case {
    std::string text;
    double value;
    bool error;
    bool fraction;
  };
  // After an error the value is what was read before the offending character: "12X" gives 12, and
  // "12B" gives 1 because 2 is no binary digit. The suffixes H, B and O select base 16, 2 and 8,
  // so "1FH" is 1 * 16 + 15 = 31. The fraction flag is set by a decimal point or by a complete
  // exponent, hence true for "1E5" but false for "1E+".
  const Case cases[] = {
      {"  12.50  ", 12.5, false, true},
      {"12", 12, false, false},
      {"12X", 12, true, false},
      {"1FH", 31, false, false},
      {"1fh", 31, false, false},
      {"FFH", 255, false, false},
      {"101B", 5, false, false},
      {"17O", 15, false, false},
      {"1GH", 1, true, false},
      {"12B", 1, true, false},
      {" 1FH", 0, true, false},  // a leading blank is no digit of the suffix forms
      {"-1FH", 0, true, false},
      {"H", 0, true, false},  // a suffix alone is no number
      {"2E", 0, true, false},
      {"12E", 0, true, false},  // checked before any suffix reading
      {"ABE", 0, true, false},
      {"", 0, false, false},
      {"    ", 0, false, false},
      {"1.5E3", 1500, false, true},
      {"1.5e3", 1500, false, true},
      {"1E5", 100000, false, true},
      {"-1.5E-2", -0.015, false, true},
      {"+3", 3, false, false},
      {"-3", -3, false, false},
      {".5", 0.5, false, true},
      {"5.", 5, false, true},
      {"007", 7, false, false},
      {"1E+", 1, true, false},  // an exponent needs digits: "E+" remains
      {"1.5E3X", 1500, true, false},
      {"1 2", 1, true, false},
      {".", 0, true, false},
      {"-", 0, true, false},
      {"--1", 0, true, false},
      {"- 1", 0, true, false},
      {"inf", 0, true, false},
      {"-INFINITY", 0, true, false},
      {"nan", 0, true, false},
      {"0x1p3", 0, true, false},
      {"1E400", 0, true, false},   // too large for a REAL
      {"1E-400", 0, false, true},  // underflows to zero
      {"4.9406564584125E-324", std::numeric_limits<double>::denorm_min(), false, true},
      {"1.7976931348623E308", 1.7976931348623e308, false, true},
      {std::string(99, '1') + "X", 1.1111111111111111e98, false, false},  // only 99 looked at
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.text + "]");
    // A status from before is set afresh, both ways.
    NumberStatus parsed{!c.error, !c.fraction};
    const double v = text_to_real(c.text.c_str(), &parsed);
    EXPECT_EQ(parsed.error, c.error);
    EXPECT_EQ(parsed.has_fraction, c.fraction);
    // Compares bit patterns, which also tells the two zeros apart, where == would treat them as
    // equal.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(text_to_real(c.text.c_str())),
              std::bit_cast<std::uint64_t>(v))
        << "the same without a status";
    // Zero is compared exactly, with either sign accepted; other values may differ by the few
    // units in the last place that EXPECT_DOUBLE_EQ permits.
    if (c.value == 0) {
      EXPECT_EQ(v, 0);
    } else {
      EXPECT_DOUBLE_EQ(v, c.value);
    }
  }
}

TEST(TextToReal, ReadsBackEveryRealText) {
  const double values[] = {0,       3.5,    -123.456, 1e20,  1.2345678901234e-05,
                           2.0 / 3, 1e-300, DBL_MAX,  -1e14, 99999999999999.0};
  for (double v : values) {
    const std::string text = real_text(v);
    SCOPED_TRACE(text);
    NumberStatus parsed;
    const double back = text_to_real(text.c_str(), &parsed);
    EXPECT_FALSE(parsed.error);
    // Compares texts because the double itself may change: 2.0 / 3 reads back as 0.66666666666667,
    // a different double with the same 14-digit text.
    EXPECT_EQ(real_text(back), text);
  }
}

// ---- text_to_long --------------------------------------------------------

TEST(TextToLong, ParsesBasesAndFlagsErrors) {
  // text_to_long edits its argument, cutting trailing blanks and raising letters to upper case, so
  // each row also states the text left behind.
  struct Case {
    const char* text;
    std::int32_t value;
    bool error;
    const char* after;  // the caller's text afterwards
  };
  // On overflow, reading stops before the digit that would pass 2147483647 and keeps the value so
  // far: "2147483648" gives 214748364, and "80000000H" gives 0x8000000 = 134217728. The base comes
  // from the last letter alone, so "FB" is read as binary and fails at F, while "12A4" has no
  // suffix and stops at A.
  const Case cases[] = {
      {"7fh", 127, false, "7FH"},
      {" 42  ", 42, false, " 42"},
      {"", 0, false, ""},
      {"   ", 0, false, ""},
      {"2147483647", 2147483647, false, "2147483647"},
      {"-2147483647", -2147483647, false, "-2147483647"},
      {"+12", 12, false, "+12"},
      {"2147483648", 214748364, true, "2147483648"},
      {"4294967300", 429496730, true, "4294967300"},  // would wrap in 32 bits
      {"99999999999999999999", 999999999, true, "99999999999999999999"},
      {"7FFFFFFFH", 2147483647, false, "7FFFFFFFH"},
      {"80000000H", 134217728, true, "80000000H"},
      {"FFFFFFFFFH", 268435455, true, "FFFFFFFFFH"},
      {"12A4", 12, true, "12A4"},
      {"12X", 12, true, "12X"},
      {"1 2", 1, true, "1 2"},
      {"101B", 5, false, "101B"},
      {"12B", 1, true, "12B"},
      {"17o", 15, false, "17O"},
      {"18O", 1, true, "18O"},
      {"FB", 0, true, "FB"},  // the last letter makes it binary
      {"H", 0, true, "H"},
      {"-H", 0, true, "-H"},
      {"  -H", 0, true, "  -H"},
      {"-", 0, true, "-"},
      {"-12", -12, false, "-12"},
      {"-1FH", -31, false, "-1FH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char buffer[32];
    std::strcpy(buffer, c.text);
    // Both flags start opposite to what is expected, so the call has to write each of them.
    NumberStatus parsed{!c.error, true};
    EXPECT_EQ(text_to_long(buffer, &parsed), c.value);
    EXPECT_EQ(parsed.error, c.error);
    EXPECT_FALSE(parsed.has_fraction);
    EXPECT_STREQ(buffer, c.after);
  }
}

// ---- Dates and times -----------------------------------------------------

TEST(Dates, ListedValues) {
  struct Case {
    int month, day, year;
    std::int32_t value;
  };
  // Values count days, with 4 for January 1, 1801 and 109211 for December 31, 2099; other dates
  // give -1. Two-digit years fall in the 1900s: 12/31/99 is 72686, one less than 1/1/2000. 1900 is
  // no leap year, so February 28 and March 1 are 36221 and 36222, while 2000 has a February 29.
  const Case cases[] = {
      {1, 1, 1801, 4},        {1, 1, 2000, 72687},  {3, 1, 1900, 36222},  {2, 28, 1900, 36221},
      {2, 29, 1900, -1},      {2, 29, 2000, 72746}, {2, 29, 1904, 37682}, {2, 29, 1901, -1},
      {12, 31, 2099, 109211}, {1, 1, 2100, -1},     {1, 1, 1800, -1},     {12, 31, 1800, -1},
      {3, 1, 88, 68364},      {12, 31, 99, 72686},  {1, 1, 1901, 36528},  {13, 1, 2000, -1},
      {0, 1, 2000, -1},       {4, 31, 2000, -1},    {4, 30, 2000, 72807}, {1, 0, 2000, -1},
      {1, 32, 2000, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.month) + "/" + std::to_string(c.day) + "/" +
                 std::to_string(c.year));
    EXPECT_EQ(date_from_mdy(c.month, c.day, c.year), c.value);
    // The rows with a two-digit year are tried only on date_from_mdy, which adds the century.
    if (c.year >= 100) {
      EXPECT_EQ(date_is_valid(c.month, c.day, c.year), c.value < 0 ? -1 : 0);
    }
  }
}

TEST(Dates, EveryCalendarDayIsTheNextValueAndConvertsBack) {
  std::int32_t expected = 4;
  for (int year = 1801; year <= 2099; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= 31; ++day) {
        // Dates such as February 30 are passed over without advancing expected, so the values must
        // run on without a gap across month and year ends.
        if (date_is_valid(month, day, year) != 0) continue;
        ASSERT_EQ(date_from_mdy(month, day, year), expected) << month << "/" << day << "/" << year;
        int m = 0, d = 0, y = 0;
        ASSERT_EQ(date_to_mdy(expected, m, d, y), 0);
        ASSERT_EQ(m, month);
        ASSERT_EQ(d, day);
        ASSERT_EQ(y, year);
        ++expected;
      }
    }
  }
  // 299 years of 365 days plus 73 leap days make 109208 days; starting from 4, the next unused
  // value is 109212. This also catches valid days skipped at the very end.
  EXPECT_EQ(expected, 109212);
}

TEST(Dates, ValuesOutsideRangeGiveZeros) {
  // 3 and 109212 lie just outside the range on either side.
  for (std::int32_t value : {0, 3, 109212, -5, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(value);
    // Nonzero starting values show that a refused date clears the outputs instead of leaving them
    // alone.
    int m = 9, d = 9, y = 9;
    EXPECT_EQ(date_to_mdy(value, m, d, y), -1);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(y, 0);
  }
}

TEST(Times, FromAndToHms) {
  struct Case {
    int h, m, s, c;
    std::int32_t value;
  };
  // A time is the hundredths of a second since midnight plus 1, so midnight is 1. 12:34:56.78 is
  // 4320000 + 204000 + 5600 + 78 + 1 = 4529679. Hours, minutes and seconds out of range give -1,
  // but hundredths above 99 are simply added: 150 gives 151.
  const Case cases[] = {
      {0, 0, 0, 0, 1},   {23, 59, 59, 99, 8640000}, {12, 34, 56, 78, 4529679},
      {24, 0, 0, 0, -1}, {0, 60, 0, 0, -1},         {0, 0, 60, 0, -1},
      {-1, 0, 0, 0, -1}, {0, -1, 0, 0, -1},         {0, 0, 0, 150, 151},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.h) + ":" + std::to_string(c.m) + ":" + std::to_string(c.s) + "." +
                 std::to_string(c.c));
    EXPECT_EQ(time_from_hms(c.h, c.m, c.s, c.c), c.value);
    // The row with 150 hundredths is left out, as 151 splits into 1 second and 50 hundredths, not
    // into the parts given.
    if (c.value > 0 && c.c < 100) {
      int h = -1, m = -1, s = -1, hs = -1;
      EXPECT_EQ(time_to_hms(c.value, h, m, s, hs), 0);
      EXPECT_EQ(h, c.h);
      EXPECT_EQ(m, c.m);
      EXPECT_EQ(s, c.s);
      EXPECT_EQ(hs, c.c);
    }
  }
  // The valid range is 1 to 8640000, the number of hundredths in a day, so 0 and 8640001 are the
  // nearest refused values.
  for (std::int32_t bad : {0, -1, 8640001}) {
    SCOPED_TRACE(bad);
    int h = 9, m = 9, s = 9, hs = 9;
    EXPECT_EQ(time_to_hms(bad, h, m, s, hs), -1);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(s, 0);
  }
}

}  // namespace
}  // namespace tolx
