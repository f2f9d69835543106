/*
 * Converts between stored LONG values and their date or time text, and decides by label which form
 * a field has. The lists from the settings are normalised by field_list, and field_form cleans and
 * upper-cases a label before comparing it with them, so the two must keep the same upper-casing.
 * The form found then selects the branch taken in form_text for writing and in form_value for
 * reading. The value 0 and the empty text stand for each other in both directions and are settled
 * before any calendar or clock conversion is called.
 */
#include "formats/field_forms.h"

#include "formats/converters.h"
#include "runtime/convert.h"

namespace tolx {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number of count digits at text[at]; false when they are not all digits.
bool digits_at(const char* text, std::size_t n, std::size_t at, std::size_t count, int& value) {
  // Tested before any byte is read, so callers may ask for digits beyond the end of a short text.
  // After false, value may hold the digits read so far and must not be used.
  if (at + count > n) return false;
  value = 0;
  for (std::size_t k = at; k < at + count; ++k) {
    if (!is_digit(text[k])) return false;
    value = value * 10 + (text[k] - '0');
  }
  return true;
}

// Fills from the last place backwards, which gives leading zeros: 7 in 2 places becomes "07".
// Digits above count places are dropped and no terminator is written.
void put_digits(int value, int count, char* out) {
  for (int k = count - 1; k >= 0; --k) {
    out[k] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

bool date_value(const char* t, std::size_t n, std::int32_t& value) {
  int year = 0, month = 0, day = 0;
  std::size_t end = 0;
  // The dashes choose the layout: "2024-01-31" is read at offsets 0, 5 and 8, "20240131" at 0, 4
  // and 6. "2024-1-31" falls to the second branch and is refused at its first dash.
  if (n >= 10 && t[4] == '-' && t[7] == '-') {
    if (!digits_at(t, n, 0, 4, year) || !digits_at(t, n, 5, 2, month) ||
        !digits_at(t, n, 8, 2, day))
      return false;
    end = 10;
  } else if (n >= 8) {
    if (!digits_at(t, n, 0, 4, year) || !digits_at(t, n, 4, 2, month) ||
        !digits_at(t, n, 6, 2, day))
      return false;
    end = 8;
  } else {
    return false;
  }
  // A time of day after the date is no part of a date value.
  if (end < n && t[end] != 'T' && t[end] != ' ') return false;
  const std::int32_t date = date_from_mdy(month, day, year);
  if (date <= 0) return false;
  value = date;
  return true;
}

bool time_value(const char* t, std::size_t n, std::int32_t& value) {
  int hours = 0, minutes = 0, seconds = 0, hundredths = 0;
  if (!digits_at(t, n, 0, 2, hours) || n < 5 || t[2] != ':' || !digits_at(t, n, 3, 2, minutes))
    return false;
  std::size_t at = 5;
  if (at < n && t[at] == ':') {
    if (!digits_at(t, n, at + 1, 2, seconds)) return false;
    at += 3;
    if (at < n && t[at] == '.') {
      // Hundredths: the first two digits of the fraction, more of them ignored.
      std::size_t k = at + 1;
      int taken = 0;
      for (; k < n && is_digit(t[k]); ++k) {
        if (taken < 2) hundredths = hundredths * 10 + (t[k] - '0');
        ++taken;
      }
      if (taken == 0) return false;
      // A single digit means tenths: ".5" gives 50 hundredths, while ".567" gives 56.
      if (taken == 1) hundredths *= 10;
      at = k;
    }
  }
  // The whole text must be used up, so "10:00.5", a fraction without seconds, is refused here.
  if (at != n) return false;
  const std::int32_t time = time_from_hms(hours, minutes, seconds, hundredths);
  if (time <= 0) return false;
  value = time;
  return true;
}

}  // namespace

std::vector<std::string> field_list(std::string_view text) {
  std::vector<std::string> labels;
  std::size_t start = 0;
  // With <=, an empty text or one ending in a comma gives one last empty item, which is dropped
  // below; start then passes the size and the loop ends.
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(start, end - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!item.empty()) {
      std::string label(item);
      for (char& c : label)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      labels.push_back(std::move(label));
    }
    start = end + 1;
  }
  return labels;
}

FieldForm field_form(const FieldForms& forms, std::string_view label) {
  if (forms.dates.empty() && forms.times.empty()) return FieldForm::plain;
  if (const std::size_t colon = label.find(':'); colon != std::string_view::npos)
    label.remove_prefix(colon + 1);
  while (!label.empty() && label.front() == ' ') label.remove_prefix(1);
  while (!label.empty() && (label.back() == ' ' || label.back() == '\0')) label.remove_suffix(1);
  std::string upper(label);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // Dates are searched first, so a label named in both lists is a date.
  for (const std::string& d : forms.dates)
    if (d == upper) return FieldForm::date;
  for (const std::string& t : forms.times)
    if (t == upper) return FieldForm::time;
  return FieldForm::plain;
}

int form_text(FieldForm form, std::int32_t value, char* out) {
  if (value == 0) return 0;
  if (form == FieldForm::date) {
    int month = 0, day = 0, year = 0;
    if (date_to_mdy(value, month, day, year) != 0) return -1;
    put_digits(year, 4, out);
    out[4] = '-';
    put_digits(month, 2, out + 5);
    out[7] = '-';
    put_digits(day, 2, out + 8);
    return 10;
  }
  int hours = 0, minutes = 0, seconds = 0, hundredths = 0;
  if (form != FieldForm::time || time_to_hms(value, hours, minutes, seconds, hundredths) != 0)
    return -1;
  put_digits(hours, 2, out);
  out[2] = ':';
  put_digits(minutes, 2, out + 3);
  out[5] = ':';
  put_digits(seconds, 2, out + 6);
  out[8] = '.';
  put_digits(hundredths, 2, out + 9);
  return 11;
}

bool form_value(FieldForm form, const char* text, std::size_t n, std::int32_t& value) {
  value = 0;
  while (n > 0 && *text == ' ') {
    ++text;
    --n;
  }
  while (n > 0 && text[n - 1] == ' ') --n;
  // Reached with n 0, where no byte of text has been read; value is already 0.
  if (n == 0) return true;
  std::int32_t v = 0;
  const bool ok = form == FieldForm::date ? date_value(text, n, v) : time_value(text, n, v);
  if (ok) value = v;
  return ok;
}

}  // namespace tolx
