// CSV files in UTF-8, written: a header line of names, then one line per
// record, values between separators, a value in double quotes when it holds
// the separator, a double quote or a line break (a double quote inside
// written twice).
//
// Writing gives every live record, one column per field that is not a GROUP
// (one per element for an array), CRLF line ends and no byte-order mark.
// Texts of the data file are bytes of a DOS code page and are translated
// into UTF-8 on the way out.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "datafile/data_file.h"
#include "formats/converters.h"
#include "formats/csv_columns.h"
#include "formats/record_blocks.h"
#include "formats/text_lines.h"
#include "platform/codepage.h"
#include "runtime/bytes.h"
#include "runtime/convert.h"
#include "runtime/pool.h"

namespace tolx {
namespace {

char separator_or_comma(char separator) { return separator == 0 ? ',' : separator; }

// One level of repetition around a field: count elements stride bytes apart.
struct Repeat {
  std::uint32_t count = 1;
  std::uint32_t stride = 0;
};

// The number of elements that a field's own dimensions give (the last
// entries of its array descriptor, as many as its first word says); 1 for a
// field without dimensions or with a descriptor that cannot be used.
std::uint64_t own_elements(const DataFile& file, std::uint16_t array_number) {
  if (array_number == 0) return 1;
  const std::uint8_t* item = var_list_first(file.arrays);
  for (std::uint16_t k = 1; item != nullptr && k < array_number; ++k)
    item = var_list_next(file.arrays, item);
  if (item == nullptr) return 1;
  const std::uint32_t size = var_item_size(file.arrays, item);
  if (size < kArrayHeadSize) return 1;
  const std::uint32_t own = load_le16(item);
  const std::uint32_t count = load_le16(item + 2);
  const std::uint32_t present = (size - kArrayHeadSize) / 4;
  const std::uint32_t usable = std::min(count, present);
  if (own == 0 || own > usable) return 1;
  std::uint64_t elements = 1;
  for (std::uint32_t k = usable - own; k < usable; ++k) {
    const std::uint32_t dimension = load_le16(item + kArrayHeadSize + 4 * k);
    if (dimension == 0) return 1;
    elements *= dimension;
    if (elements > kMaxDataLength) return elements;  // cannot fit a record anyway
  }
  return elements;
}

// The name of a field as the file definition shows it: the stored label
// without trailing blanks and without the prefix before its colon.
std::string shown_label(const FieldDesc& field) {
  std::string label = label_text(field.label);
  const std::size_t colon = label.find(':');
  if (colon != std::string::npos) label = label.substr(colon + 1);
  return label;
}

// A code-page text in UTF-8.
std::string utf8_of(const CodePage& page, std::string_view text, std::size_t& replaced) {
  std::string out(text.size() * CodePage::kMaxUtf8PerByte, '\0');
  out.resize(page.to_utf8(text.data(), text.size(), out.data(), replaced));
  return out;
}

}  // namespace

// The columns of the output in field order. A member of a dimensioned group
// is repeated for every element of the group (the group's length being that
// of one element), an array field for every one of its own elements; the
// elements of a field are numbered NAME_1, NAME_2, ... in the order of their
// dimensions, the last varying fastest. A field whose elements would not all
// lie in the record data is written as its first element only.
void build_columns(const DataFile& file, const CodePage& page, std::vector<CsvColumn>& columns,
                   Progress& progress) {
  struct OpenGroup {
    std::uint32_t end;
    Repeat repeat;
  };
  columns.clear();
  const std::uint32_t data_length = file.header.record_length - kRecordPrefixSize;
  std::vector<OpenGroup> groups;
  FieldDesc f;
  for (std::uint32_t number = 1; get_field(file, number, f); ++number) {
    while (!groups.empty() && f.offset >= groups.back().end) groups.pop_back();
    const int kind = f.kind();
    const std::uint64_t own = own_elements(file, f.array_number);
    if (kind == type_group) {
      const std::uint32_t count = own <= kMaxDataLength ? static_cast<std::uint32_t>(own) : 1;
      groups.push_back({std::uint32_t{f.offset} + f.length, {count, f.length}});
      continue;
    }
    // A field without a known type and without length has no place in the
    // layout (as in the file definition).
    if ((kind < type_long || kind > type_decimal) && f.length == 0) continue;

    std::vector<Repeat> repeats;
    for (const OpenGroup& g : groups)
      if (g.repeat.count > 1) repeats.push_back(g.repeat);
    if (own > 1)
      repeats.push_back(
          {static_cast<std::uint32_t>(std::min<std::uint64_t>(own, 0xFFFFFFFFu)), f.length});
    std::uint64_t elements = 1;
    std::uint64_t last_end = std::uint64_t{f.offset} + f.length;
    for (const Repeat& r : repeats) {
      elements *= r.count;
      last_end += std::uint64_t{r.count - 1} * r.stride;
      if (elements > kMaxDataLength) break;
    }
    if (elements > kMaxDataLength || last_end > data_length) {
      if (!repeats.empty()) report_dropped_elements(progress, label_text(f.label), elements);
      repeats.clear();
      elements = 1;
    }

    std::size_t replaced = 0;
    std::string base = utf8_of(page, shown_label(f), replaced);
    for (std::size_t k = 0; k < replaced; ++k)
      progress.cut(CutKind::character_replaced, label_text(f.label));
    if (base.empty()) base = "LABEL" + std::to_string(columns.size() + 1);
    TextColumn value{kind, f.offset, f.length, f.digits_before, f.digits_after, f.label};
    for (std::uint64_t e = 0; e < elements; ++e) {
      // The element's place: its index taken apart by the repeats, the
      // last one varying fastest.
      std::uint64_t rest = e;
      std::uint64_t offset = f.offset;
      for (std::size_t k = repeats.size(); k-- > 0;) {
        offset += (rest % repeats[k].count) * repeats[k].stride;
        rest /= repeats[k].count;
      }
      value.offset = static_cast<std::uint16_t>(offset);
      std::string name = elements > 1 ? base + "_" + std::to_string(e + 1) : base;
      columns.push_back({value, std::move(name), number});
    }
  }
}

void set_column_forms(const FieldForms& forms, std::vector<CsvColumn>& columns) {
  for (CsvColumn& c : columns)
    if (c.value.kind == type_long)
      c.form = field_form(forms, std::string_view(c.value.label.data(), c.value.label.size()));
}

// Shortest text that reads back as the same double ("nan" for every NaN).
int real_text(double value, char* out) {
  if (std::isnan(value)) {
    std::memcpy(out, "nan", 3);
    return 3;
  }
  const auto result = std::to_chars(out, out + 32, value);
  return static_cast<int>(result.ptr - out);
}

// The exact digits of a packed DECIMAL: sign, the integer digits without
// leading zeros (at least one), and all d decimals. -1 when a nibble is not
// a decimal digit. out holds at least i + d + 3 bytes.
int decimal_text(const std::uint8_t* p, int i, int d, char* out) {
  const bool negative = (p[0] & 0x80) != 0;
  auto digit_at = [p](int k) {
    const int nibble = k + 1;
    const std::uint8_t byte = p[nibble / 2];
    return (nibble % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
  };
  int n = 0;
  out[n++] = '-';
  bool nonzero = false;
  bool leading = true;
  for (int k = 0; k < i; ++k) {
    const int digit = digit_at(k);
    if (digit > 9) return -1;
    if (digit != 0) nonzero = true;
    if (leading && digit == 0 && k < i - 1) continue;
    leading = false;
    out[n++] = static_cast<char>('0' + digit);
  }
  if (i == 0) out[n++] = '0';
  if (d > 0) {
    out[n++] = '.';
    for (int k = i; k < i + d; ++k) {
      const int digit = digit_at(k);
      if (digit > 9) return -1;
      if (digit != 0) nonzero = true;
      out[n++] = static_cast<char>('0' + digit);
    }
  }
  // A zero is written without its sign.
  if (negative && nonzero) return n;
  std::memmove(out, out + 1, static_cast<std::size_t>(n - 1));
  return n - 1;
}

namespace {

// The text of a numeric column's value. out holds at least 600 bytes.
int number_text(const TextColumn& c, const std::uint8_t* data, char* out) {
  const std::uint8_t* p = data + c.offset;
  switch (c.kind) {
    case type_long:
      return format_long(load_le32s(p), out);
    case type_byte:
      return format_long(p[0], out);
    case type_short:
      return format_long(load_le16s(p), out);
    case type_real:
      return real_text(load_f64_le(p), out);
    default: {  // type_decimal
      const int n = decimal_text(p, c.digits_before, c.digits_after, out);
      if (n >= 0) return n;
      return real_text(decimal_to_real(p, c.digits_before, c.digits_after), out);
    }
  }
}

// A value as CSV: in double quotes (those inside doubled) when it holds the
// separator, a double quote, a carriage return or a line feed.
template <typename Out>
void put_value(Out& out, const char* text, std::size_t n, char separator) {
  bool quote = false;
  for (std::size_t k = 0; k < n && !quote; ++k) {
    const char c = text[k];
    quote = c == separator || c == '"' || c == '\r' || c == '\n';
  }
  if (!quote) {
    out.put(text, n);
    return;
  }
  out.put_char('"');
  std::size_t start = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (text[k] != '"') continue;
    out.put(text + start, k + 1 - start);  // the quote itself, then again
    out.put_char('"');
    start = k + 1;
  }
  out.put(text + start, n - start);
  out.put_char('"');
}

// The most bytes a value of a numeric column can take as text: a DECIMAL of
// 255 + 255 digits with its sign and point.
constexpr std::size_t kNumberTextSize = 600;

// The line of one record: its values between separators, texts translated
// into UTF-8 in the scratch memory.
class CsvRows final : public RecordFormatter {
 public:
  CsvRows(const std::vector<CsvColumn>& columns, const CodePage& page, char separator,
          std::size_t scratch)
      : columns_(columns),
        page_(page),
        separator_(separator),
        scratch_(scratch),
        // A number needs quotes only when the separator can be part of one.
        numbers_checked_(std::strchr("0123456789+-.einfa", separator) != nullptr),
        // A line of one empty value would be an empty line, which readers skip.
        lone_column_(columns.size() == 1) {}
  std::size_t scratch_size() const override { return scratch_; }
  void format(const std::uint8_t* record, TextBuffer& out, Progress& cuts,
              char* buffer) const override {
    const std::uint8_t* data = record + kRecordPrefixSize;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (i > 0) out.put_char(separator_);
      const TextColumn& c = columns_[i].value;
      std::size_t n = 0;
      if (columns_[i].form != FieldForm::plain) {
        // A date or time: its text, or nothing for no date (time).
        const int got = form_text(columns_[i].form, load_le32s(data + c.offset), buffer);
        if (got < 0) cuts.cut(CutKind::invalid_date_time, columns_[i].name);
        if (got > 0) out.put(buffer, static_cast<std::size_t>(got));
        if (got <= 0 && lone_column_) out.put("\"\"", 2);
        continue;
      }
      if (is_number_column(c.kind)) {
        n = static_cast<std::size_t>(number_text(c, data, buffer));
        if (numbers_checked_) {
          put_value(out, buffer, n, separator_);
        } else {
          out.put(buffer, n);
        }
        continue;
      }
      // Trailing blanks (and NUL bytes, read as blanks) are not part of the
      // text.
      const char* raw = reinterpret_cast<const char*>(data + c.offset);
      std::size_t length = c.length;
      while (length > 0 && (raw[length - 1] == ' ' || raw[length - 1] == '\0')) --length;
      std::size_t replaced = 0;
      n = page_.to_utf8(raw, length, buffer, replaced);
      for (std::size_t k = 0; k < replaced; ++k)
        cuts.cut(CutKind::character_replaced, columns_[i].name);
      if (std::memchr(buffer, '\0', n) != nullptr) std::replace(buffer, buffer + n, '\0', ' ');
      if (n == 0 && lone_column_) {
        out.put("\"\"", 2);
      } else {
        put_value(out, buffer, n, separator_);
      }
    }
    out.end_line();
  }

 private:
  const std::vector<CsvColumn>& columns_;
  const CodePage& page_;
  const char separator_;
  const std::size_t scratch_;
  const bool numbers_checked_;
  const bool lone_column_;
};

}  // namespace

ConvertResult write_csv_file(ConversionContext& ctx) {
  DataFile& file = ctx.data;
  Progress& progress = ctx.progress;
  CodePage page;
  if (CodePage::open(ctx.settings.csv.codepage, page) != 0) {
    close_data_file(file, CloseKeys::keep);
    return ConvertResult::write_error;
  }
  TextExport run(ctx);
  if (const ConvertResult started = start_text_export(run); started != ConvertResult::ok)
    return started;
  const char separator = separator_or_comma(ctx.settings.csv.separator);
  std::vector<CsvColumn> columns;
  build_columns(file, page, columns, progress);
  set_column_forms(ctx.settings.forms, columns);
  UniqueNames names(0);
  for (CsvColumn& c : columns) {
    bool changed = false;
    c.name = names.take(c.name, changed);
    if (changed) progress.cut(CutKind::names_made_unique, c.name);
  }

  // One text value at a time, translated: three UTF-8 bytes at most for
  // each byte of the longest text column.
  std::size_t widest = 0;
  for (const CsvColumn& c : columns)
    if (!is_number_column(c.value.kind)) widest = std::max<std::size_t>(widest, c.value.length);
  PoolBuffer text;
  const std::uint32_t text_size =
      static_cast<std::uint32_t>(std::max(widest * CodePage::kMaxUtf8PerByte, kNumberTextSize));
  LineWriter out(ctx.files, run.output);
  // The translation buffer is taken from the pool once, so that an export
  // without the room for it fails before writing a record; each block
  // formatted side by side then translates in scratch memory of its own.
  // Without it the export fails as one whose data could not be read.
  if (!text.take(text_size)) return end_text_export(run, out, ConvertResult::read_error);

  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out.put_char(separator);
    put_value(out, columns[i].name.data(), columns[i].name.size(), separator);
  }
  out.end_line();

  const CsvRows rows(columns, page, separator, text_size);
  const ConvertResult result = export_live_records(run, out, rows);
  text.release();
  return end_text_export(run, out, result);
}

}  // namespace tolx
