// LONG fields that hold dates or times: which ones (by label, from the
// settings), and their values as the text of today's tools. A date is
// "YYYY-MM-DD", a time "HH:MM:SS.hh"; the value 0 (no date, no time) is an
// empty text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolx {

enum class FieldForm : std::uint8_t { plain, date, time };

// The labels named as dates and as times, upper-cased, without the prefix
// before a colon (as a label is shown).
struct FieldForms {
  std::vector<std::string> dates;
  std::vector<std::string> times;
};

// The labels of a comma-separated list ("JOINED,birth"), upper-cased and
// trimmed, empty entries dropped.
std::vector<std::string> field_list(std::string_view text);

// What forms say of the field shown as label (any case; a prefix before a
// colon is left out).
FieldForm field_form(const FieldForms& forms, std::string_view label);

// The most bytes a date or time text takes.
inline constexpr std::size_t kFormTextSize = 16;

// The text of a date or time value into out (kFormTextSize bytes): its length,
// 0 for the value 0, -1 for a value that is no valid date (time).
int form_text(FieldForm form, std::int32_t value, char* out);

// The value of a date text (YYYY-MM-DD, or YYYYMMDD as dBase stores it) or a
// time text (HH:MM, HH:MM:SS or HH:MM:SS.hh), blanks around it ignored; a
// date text may go on with a time ("2024-01-31T10:00" or "2024-01-31
// 10:00"), which is left out. An empty text is 0. false (value 0) for a text
// that is no valid date (time).
bool form_value(FieldForm form, const char* text, std::size_t n, std::int32_t& value);

}  // namespace tolx
