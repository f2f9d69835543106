// Value conversions shared by the engine and the converters: stored field
// values to fixed-width text, the packed DECIMAL codec, decimal rounding, the
// number parsers with their flags, date and time values, and the small
// blank-handling text operations. Texts are NUL-terminated char buffers owned
// by the caller. Number texts never depend on the process locale.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolx {

// Field type codes (low four bits of a field descriptor's type byte).
enum FieldType : int {
  type_none = 0,
  type_long = 1,
  type_real = 2,
  type_string = 3,
  type_picture = 4,
  type_byte = 5,
  type_short = 6,
  type_group = 7,
  type_decimal = 8,
};

// ---- Text operations (in place, NUL-terminated) --------------------------

// Cuts trailing blanks; returns the new length.
int trim_right(char* text);
// Appends blanks up to width (when width is not 0 and the text is shorter).
char* pad_right(char* text, int width);
// Moves the non-blank part to the end of `length` characters when the text
// ends in a blank and is not all blank; returns the number of blanks moved.
int right_justify(char* text, int length);
// Leading blanks move to the end; returns the number moved.
int left_justify(char* text);
// "a".."z" to "A".."Z" in the first count characters (all when count is 0).
void to_upper(char* text, int count);
// Position of the first c, or of the terminator.
int find_char(const char* text, char c);

// ---- Value conversions -------------------------------------------------

// Writes the value at source, of the given field type, as exactly width
// characters at destination (no terminator). digits_before / digits_after are
// the DECIMAL counts of the field. STRING, picture and GROUP copy width bytes;
// numbers are right-aligned and blank-filled. A REAL or DECIMAL whose 14-digit
// text is wider than width is written with as many significant digits as fit,
// rounded, in fixed or exponent notation; only when no form fits (and for
// integers that do not fit) the leftmost width characters are kept. When
// shortened is given it tells whether a number was written with less than its
// whole text (fewer digits, or cut). Returns 0 (nothing written for width <=
// 0), or -1 for a type outside 1..8 (nothing written, shortened untouched).
int field_to_text(const std::uint8_t* source, int type, char* destination, int width,
                  int digits_before, int digits_after, bool* shortened = nullptr);

// Bytes of a DECIMAL of i integer digits and d decimals: (i + d) / 2 + 1.
inline int decimal_size(int i, int d) { return (i + d) / 2 + 1; }
// Reads decimal_size(i, d) bytes; the sum is rounded to d places.
double decimal_to_real(const std::uint8_t* source, int i, int d);
// Writes decimal_size(i, d) bytes; integer digits beyond i are dropped, a
// value below half a unit of the last place is positive zero, and a value that
// is not finite (NaN, infinity) is stored as zero.
void real_to_decimal(double value, std::uint8_t* destination, int i, int d);
// Nearest multiple of step (a power of ten), halves away from zero; 0 when
// step or value is 0; a non-finite value is returned unchanged.
double round_to_step(double value, double step);

// The REAL text: 14 significant digits, fixed notation for decimal exponents
// -4 to 13, else mantissa and exponent ("1e+20"); trailing zeros and a bare
// point dropped. A negative zero gives "-0"; NaN gives "nan", infinities
// "inf" and "-inf". Writes a terminated text into out (at least 32 bytes; the
// longest text has 21 characters) and returns its length.
int format_real(double value, char* out);
// Decimal text of an integer into out (at least 24 bytes); returns its length.
int format_long(std::int64_t value, char* out);

// What a number parse found in its text, for the caller that asks for it.
struct NumberStatus {
  bool error = false;         // not a valid number (text_to_long: or an overflow)
  bool has_fraction = false;  // text_to_real: the text holds "." or "E"
};

// Accepts the decimal form (leading blanks, sign, digits, point, fraction,
// exponent "E[sign]digits") and digits with an "H", "B" or "O" suffix; looks at
// no more than the first 99 characters. Infinity, NaN, hexadecimal floating
// forms, a lone suffix letter and a value too large for a double are not
// numbers (error, 0). Characters after a number set error and the number's
// value is returned. status, when given, is set for this text.
double text_to_real(const char* text, NumberStatus* status = nullptr);
// Upper-cases and right-trims the caller's text in place. The last character
// picks the base ("B", "H", "O" or a decimal digit). Overflow above 2147483647
// is seen before it could wrap: error, and the value accumulated before the
// offending digit is returned. A base letter without digits is an error.
// status, when given, is set for this text (has_fraction stays false).
std::int32_t text_to_long(char* text, NumberStatus* status = nullptr);

// ---- Dates and times ---------------------------------------------------

// Date value: days since 28 December 1800 (1 January 1801 is 4). 0 is no date.
std::int32_t date_from_mdy(int month, int day, int year);  // -1 when invalid
int date_is_valid(int month, int day, int year);           // 0 valid, -1 not
// 0, or -1 with month, day and year set to 0 for a value outside 4..109211.
int date_to_mdy(std::int32_t date, int& month, int& day, int& year);
// Time value: hundredths of a second since midnight, plus one. -1 for hours
// outside 0..23 or minutes / seconds outside 0..59; hundredths are not checked.
std::int32_t time_from_hms(int hours, int minutes, int seconds, int hundredths);
// 0 for values 1..8640000, else -1 with every part set to 0.
int time_to_hms(std::int32_t time, int& hours, int& minutes, int& seconds, int& hundredths);

}  // namespace tolx
