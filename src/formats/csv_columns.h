// The columns that the CSV and SQLite exports lay out from a data file: one
// per field that is not a GROUP, one per element of an array or of a
// dimensioned group's member (NAME_1, NAME_2, ...), named after the field
// labels without their prefix; and the exact texts of their numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "datafile/data_file.h"
#include "formats/field_forms.h"
#include "formats/text_lines.h"
#include "platform/codepage.h"
#include "runtime/progress.h"

namespace tolx {

// ASCII letters upper-cased, for names compared without regard to case.
inline std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Makes names unique in the order they are offered: a name already given
// gets "_2", "_3", ... (the first that is free), within at most width
// characters when width is not 0.
class UniqueNames {
 public:
  explicit UniqueNames(std::size_t width) : width_(width) {}
  // The name to use; changed is set when it is not name itself.
  std::string take(const std::string& name, bool& changed) {
    changed = false;
    if (used_.insert(upper_ascii(name)).second) return name;
    changed = true;
    for (unsigned k = 2;; ++k) {
      std::string suffix(1, '_');
      suffix += std::to_string(k);
      std::string candidate = name;
      if (width_ != 0 && candidate.size() + suffix.size() > width_)
        candidate.resize(width_ > suffix.size() ? width_ - suffix.size() : 0);
      candidate += suffix;
      if (used_.insert(upper_ascii(candidate)).second) return candidate;
    }
  }

 private:
  std::size_t width_;
  std::unordered_set<std::string> used_;
};

// One column of the output: a field, or one element of an array field, at
// its own offset in the record data.
struct CsvColumn {
  TextColumn value;
  std::string name;                   // UTF-8
  std::uint32_t field = 0;            // the field's number (1-based)
  FieldForm form = FieldForm::plain;  // a LONG field written as a date or time
};

// The columns of the output in field order (see csv_export.cpp), named in UTF-8
// from the code page; not yet made unique.
void build_columns(const DataFile& file, const CodePage& page, std::vector<CsvColumn>& columns,
                   Progress& progress);
// Sets the form of every LONG column whose field forms names.
void set_column_forms(const FieldForms& forms, std::vector<CsvColumn>& columns);

// Shortest text that reads back as the same double ("nan" for every NaN);
// out holds at least 32 bytes.
int real_text(double value, char* out);
// The exact digits of a packed DECIMAL: sign, the integer digits without
// leading zeros (at least one), and all d decimals. -1 when a nibble is not
// a decimal digit. out holds at least i + d + 3 bytes.
int decimal_text(const std::uint8_t* p, int i, int d, char* out);

// A field label from a column name: letters upper-cased, digits and "_"
// kept, every other character (a non-ASCII one counted once) made "_"; a
// leading digit gets a "_" before it; at most 16 characters.
std::string label_from(const char* text, std::size_t n);

}  // namespace tolx
