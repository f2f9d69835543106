/*
 * Turns a kind of loss and its count into one line of text. The enum value is used directly as an
 * index into a constant table of singular and plural phrases, and the count and an optional first
 * name are put around the chosen phrase. Nothing is kept between calls.
 */
#include "driver/cut_notices.h"

namespace tolx {

namespace {

// Both phrases leave out the number, which cut_notice puts in front, so each must read on from it.
struct CutText {
  const char* one;   // for a count of 1
  const char* many;  // for more
};

// Indexed by CutKind.
constexpr CutText kTexts[] = {
    {"field beyond the dBase field limit left out", "fields beyond the dBase field limit left out"},
    {"record beyond the 65,534 of dBase II left out",
     "records beyond the 65,534 of dBase II left out"},
    {"array element after the first left out", "array elements after the first left out"},
    {"text cut to fit its field", "texts cut to fit their field"},
    {"text in a number column stored as 0", "texts in number columns stored as 0"},
    {"number written with fewer digits", "numbers written with fewer digits"},
    {"line after the end of the data not converted",
     "lines after the end of the data not converted"},
    {"field of a type the output cannot hold left out",
     "fields of a type the output cannot hold left out"},
    {"field of a type that is not imported left out",
     "fields of a type that is not imported left out"},
    {"memo text not imported", "memo texts not imported"},
    {"record missing from the short version 1 file",
     "records missing from the short version 1 file"},
    {"field name made unique", "field names made unique"},
    {"character written as \"?\"", "characters written as \"?\""},
    {"double quote in a text written as a blank", "double quotes in texts written as blanks"},
    {"line break (CR or LF) in a text written as a blank",
     "line breaks (CR or LF) in texts written as blanks"},
    {"number rounded to the nearest value a REAL field holds",
     "numbers rounded to the nearest value a REAL field holds"},
    {"memo text left blank: the memo file is missing or unreadable",
     "memo texts left blank: the memo file is missing or unreadable"},
    {"memo text left blank: its block in the memo file is damaged",
     "memo texts left blank: their blocks in the memo file are damaged"},
    {"null value stored as 0 or blank", "null values stored as 0 or blank"},
    {"invalid date or time stored as 0 or left empty",
     "invalid dates or times stored as 0 or left empty"},
    {"index that cannot be a key left out", "indexes that cannot be keys left out"},
    {"key with repeated values indexed without UNIQUE",
     "keys with repeated values indexed without UNIQUE"},
    {"field name cut to 16 characters", "field names cut to 16 characters"},
};
// This catches a row or enumerator added on one side only. It cannot see two rows in the wrong
// order: those would compile and report one kind of cut with another's words.
static_assert(sizeof kTexts / sizeof kTexts[0] == static_cast<std::size_t>(CutKind::count_));

}  // namespace

// A count of 0 is not filtered out and takes the plural, so a caller that wants silence for it
// must not call. A kind outside the table gives an empty string.
std::string cut_notice(CutKind kind, std::uint64_t count, std::string_view first) {
  const auto k = static_cast<std::size_t>(kind);
  // The cast is unsigned, so a negative kind becomes a huge index and is stopped here too, before
  // the table is read.
  if (k >= static_cast<std::size_t>(CutKind::count_)) return {};
  std::string text = std::to_string(count) + " " + (count == 1 ? kTexts[k].one : kTexts[k].many);
  if (!first.empty()) {
    // A single cut has no others to be first among: count 1 gives "1 field name made unique
    // (NAME)", count 2 gives "2 field names made unique (first: NAME)".
    text += count == 1 ? " (" : " (first: ";
    text.append(first);
    text += ")";
  }
  return text;
}

}  // namespace tolx
