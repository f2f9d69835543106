// BASIC sequential files: one text line per record, values separated by a
// separator, texts between delimiters. Writing always uses the double quote
// and the comma; reading takes both characters from the BASIC settings it
// is handed and types the columns by a first pass over the lines. Reading also takes the
// CSV files that other programs write: unquoted texts, doubled delimiters
// inside quoted fields and a UTF-8 byte-order mark; a file of the BASIC
// rules reads exactly as it always did. Texts cut and data that ends before
// the file does are reported to the Progress as cuts.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "datafile/data_file.h"
#include "formats/converters.h"
#include "formats/cut_notes.h"
#include "formats/import_frame.h"
#include "formats/record_blocks.h"
#include "formats/text_lines.h"
#include "platform/block_pipeline.h"
#include "runtime/bytes.h"
#include "runtime/convert.h"
#include "runtime/pool.h"

namespace tolx {
namespace {

constexpr std::uint32_t kLineBufferSize = 65520;
constexpr std::size_t kLineLimit = kLineBufferSize - 1;  // the terminator's byte
constexpr std::size_t kTextMax = 255;
constexpr std::size_t kLabelWidth = 16;

// ---- Export ---------------------------------------------------------------

// A quoted text: double quotes turned into blanks, the blanks around the
// text removed (leading ones moved to the end, trailing ones cut).
void put_quoted(LineWriter& out, char* text) {
  left_justify(text);
  const int n = trim_right(text);
  out.put_char('"');
  out.put(text, static_cast<std::size_t>(n));
  out.put_char('"');
}

// The same for a text of n characters without NUL bytes, as
// column_raw_text gives it: its part between the blanks around it.
void put_quoted_value(TextBuffer& out, const char* text, std::size_t n) {
  std::size_t first = 0;
  while (first < n && text[first] == ' ') ++first;
  while (n > first && text[n - 1] == ' ') --n;
  out.put_char('"');
  out.put(text + first, n - first);
  out.put_char('"');
}

// The line of one record: its values separated by commas.
class BasicRows final : public RecordFormatter {
 public:
  explicit BasicRows(const std::vector<TextColumn>& columns) : columns_(columns) {}
  void format(const std::uint8_t* record, TextBuffer& out, Progress& cuts, char*) const override {
    const std::uint8_t* data = record + kRecordPrefixSize;
    char text[kTextMax + 1];
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (i > 0) out.put_char(',');
      const TextColumn& c = columns_[i];
      if (is_number_column(c.kind)) {
        out.put(text, static_cast<std::size_t>(column_number_text(c, data, text)));
      } else {
        put_quoted_value(out, text, column_raw_text(c, data, text, cuts));
        note_text_cut(c, data, cuts);
      }
    }
    out.end_line();
  }

 private:
  const std::vector<TextColumn>& columns_;
};

// ---- Import -------------------------------------------------------------

// One field of a line as the line syntax finds it.
struct Field {
  const char* text = nullptr;  // between the delimiters, or up to the separator
  std::size_t length = 0;
  std::size_t escapes = 0;  // doubled delimiters inside a quoted field
  bool quoted = false;
  bool closed = true;     // a quoted field found its closing delimiter
  bool separated = true;  // the closing delimiter is followed by the separator (or, in
                          // the last field, by nothing but blanks)
  bool last = false;      // no field follows on the line

  // The characters the field stands for: each doubled delimiter is one.
  std::size_t text_length() const { return length - escapes; }
};

// Finds the field that starts at pos and moves pos past its separator. Inside
// a quoted field two delimiters in a row stand for one delimiter character
// (the escape of CSV files); a line of the BASIC rules never holds them, as
// a closing delimiter is always followed by the separator or the line's end.
// A quoted field followed by something other than the separator still ends
// at the next separator, so that the line's fields can be counted; the
// caller decides whether that breaks the syntax.
void next_field(const char* line, std::size_t n, std::size_t& pos, char delimiter, char separator,
                Field& f) {
  while (pos < n && line[pos] == ' ') ++pos;
  f = Field{};
  if (pos < n && line[pos] == delimiter) {
    f.quoted = true;
    const std::size_t start = pos + 1;
    std::size_t search = start;
    std::size_t end = 0;
    for (;;) {
      const void* close = std::memchr(line + search, delimiter, n - search);
      if (close == nullptr) {
        f.closed = false;
        f.text = line + start;
        f.length = n - start;
        f.escapes = 0;
        f.last = true;
        pos = n;
        return;
      }
      end = static_cast<std::size_t>(static_cast<const char*>(close) - line);
      if (end + 1 < n && line[end + 1] == delimiter) {
        ++f.escapes;
        search = end + 2;
        continue;
      }
      break;
    }
    f.text = line + start;
    f.length = end - start;
    pos = end + 1;
    if (pos == n) {
      f.last = true;
      return;
    }
    if (line[pos] == separator) {
      ++pos;
      return;
    }
    f.separated = false;
    const void* sep = std::memchr(line + pos, separator, n - pos);
    if (sep == nullptr) {
      // After the last field only blanks may follow: anything else is text
      // that a delimiter inside the field cut off, and would be lost.
      f.last = true;
      f.separated = true;
      for (; pos < n; ++pos)
        if (line[pos] != ' ') f.separated = false;
    } else {
      pos = static_cast<std::size_t>(static_cast<const char*>(sep) - line) + 1;
    }
    return;
  }
  const std::size_t start = pos;
  const void* sep = std::memchr(line + start, separator, n - start);
  f.text = line + start;
  if (sep == nullptr) {
    f.length = n - start;
    f.last = true;
    pos = n;
  } else {
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(sep) - line);
    f.length = end - start;
    pos = end + 1;
  }
}

// The number of fields of a line (0 for an empty one); stops counting once
// past stop_after, which is enough to tell a line of another count.
std::uint32_t count_fields(const char* line, std::size_t n, char delimiter, char separator,
                           std::uint32_t stop_after) {
  if (n == 0) return 0;
  std::uint32_t count = 0;
  std::size_t pos = 0;
  Field f;
  do {
    next_field(line, n, pos, delimiter, separator, f);
    ++count;
  } while (!f.last && count <= stop_after);
  return count;
}

// Copies at most max characters of a quoted field's text to out, each
// doubled delimiter as one. Returns the number copied; consumed is set to
// the bytes of the field's text they took.
std::size_t copy_quoted(const Field& f, char delimiter, char* out, std::size_t max,
                        std::size_t& consumed) {
  if (f.escapes == 0) {
    const std::size_t k = f.length < max ? f.length : max;
    std::memcpy(out, f.text, k);
    consumed = k;
    return k;
  }
  std::size_t k = 0;
  std::size_t i = 0;
  // Inside a closed field every delimiter is the first of a pair.
  for (; i < f.length && k < max; ++i) {
    out[k++] = f.text[i];
    if (f.text[i] == delimiter) ++i;
  }
  consumed = i;
  return k;
}

// The length of an unquoted field's text without the blanks after it (those
// before it were skipped).
std::size_t unquoted_length(const Field& f) {
  std::size_t n = f.length;
  while (n > 0 && f.text[n - 1] == ' ') --n;
  return n;
}

// True for the plain decimal texts ([-]digits[.digits], short enough to be
// far from overflow) that text_to_real always reads without an error, so
// that the analysis of a column of numbers need not parse each of them.
bool plain_decimal(const char* text, std::size_t n) {
  if (n == 0 || n > 20) return false;
  std::size_t i = text[0] == '-' ? 1 : 0;
  const std::size_t first = i;
  while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == first) return false;
  if (i == n) return true;
  if (text[i] != '.') return false;
  const std::size_t point = ++i;
  while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
  return i == n && i > point;
}

bool blank_line(const char* text, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (text[i] != ' ') return false;
  return true;
}

// The working state of one column in a pool block. The type is that of the
// first value (REAL for an unquoted one, STRING for a quoted one); a column
// with an unquoted value that is no number is STRING whatever came first, and
// then holds every value as its text.
constexpr std::uint32_t kColumnSize = 10;
constexpr std::size_t kColType = 0;
constexpr std::size_t kColFlags = 1;
constexpr std::size_t kColLength = 2;  // the field's length, once laid out
constexpr std::size_t kColOffset = 4;
constexpr std::size_t kColQuoted = 6;    // the longest quoted text, at most 255
constexpr std::size_t kColUnquoted = 8;  // the longest unquoted text, at most 255
constexpr std::uint8_t kHasUnquoted = 0x01;
constexpr std::uint8_t kHasText = 0x02;  // an unquoted value that is no number

// The steps of a BASIC import in the import frame: the first line read for
// the fields, the first pass over the lines, the layout and the second pass.
// The frame's reading block is the line buffer.
class BasicImport final : public ImportSteps {
 public:
  explicit BasicImport(ImportFrame& frame) : frame_(frame), progress_(frame.progress()) {}

  int prepare() override {
    delimiter_ = frame_.settings().basic.delimiter;
    separator_ = frame_.settings().basic.separator;
    return import_ok;
  }
  int define_fields(ImportFrame& frame) override {
    if (!frame.take_reading(kLineBufferSize)) return import_no_memory;
    in_.emplace(frame.files(), frame.input());
    return first_line(*in_, data_position_);
  }
  int analyse(ImportFrame&) override { return analyse(*in_); }
  int lay_out(ImportFrame&) override { return layout(); }
  int convert(ImportFrame&) override {
    if (in_->seek(data_position_) != 0) return import_bad_format;
    return convert(*in_);
  }

 private:
  std::uint8_t* column(std::uint32_t i) { return frame_.columns() + i * kColumnSize; }
  const std::uint8_t* column(std::uint32_t i) const { return frame_.columns() + i * kColumnSize; }
  char* line() { return reinterpret_cast<char*>(frame_.reading()); }
  // The label of column i as a notice names it.
  std::string_view where(std::uint32_t i) const { return labels_[i]; }
  // Reads a line, left in text_ (in the reader's window, or a copy in the
  // line buffer) with its NUL bytes made blanks: its length, 0 for an empty
  // line or the end of file, -1 when unreadable.
  int read_line(LineReader& in);
  int first_line(LineReader& in, std::int64_t& data_position);
  int analyse(LineReader& in);
  // The data ended at file line `line`, which is not the end of the file:
  // each line from there on that holds anything is not imported and is
  // reported. ending_counts: the ending line holds something; in is just
  // after it.
  void report_lines_beyond(LineReader& in, std::uint64_t line, bool ending_counts);
  int layout();
  int convert(LineReader& in);

 public:
  // Fills the record data of one line of the second pass (text holds length
  // characters and may be changed, as may the byte after them); cuts go to
  // cuts. Reads only what the first pass set up.
  void convert_line(char* text, std::size_t length, std::uint8_t* data, Progress& cuts) const;
  // Checks one line of the first pass (text holds length characters, no NUL
  // byte; it may be changed and put back, as may the byte after them) and
  // adds what it shows to seen (a ColumnSeen per column).
  int analyse_line(char* text, std::size_t length, struct ColumnSeen* seen) const;
  enum LineCheck { line_analysed, line_other_count, line_illegal };

 private:
  ImportFrame& frame_;
  Progress& progress_;
  std::optional<LineReader> in_;
  std::int64_t data_position_ = 0;  // where the data lines begin
  std::vector<std::string> labels_;
  char* text_ = nullptr;  // the line read last
  std::uint32_t field_count_ = 0;
  std::uint32_t line_count_ = 0;
  std::uint32_t first_data_line_ = 1;  // the file line number of the first data line
  char delimiter_ = '"';
  char separator_ = ',';
};

int BasicImport::read_line(LineReader& in) {
  const int n = in.next_line(text_, kLineLimit, line());
  if (n <= 0) return n;
  char* text = text_;
  if (std::memchr(text, '\0', static_cast<std::size_t>(n)) != nullptr)
    for (int i = 0; i < n; ++i) text[i] = text[i] == '\0' ? ' ' : text[i];
  return n;
}

int BasicImport::first_line(LineReader& in, std::int64_t& data_position) {
  DataFile& file = frame_.file();
  int n = read_line(in);
  // A UTF-8 byte-order mark before the first line is no part of it.
  std::int64_t start = 0;
  if (n >= 3 && std::memcmp(text_, "\xEF\xBB\xBF", 3) == 0) {
    text_ += 3;
    n -= 3;
    start = 3;
  }
  if (n <= 0) return import_bad_format;
  const char* text = text_;
  const std::size_t length = static_cast<std::size_t>(n);
  // Count the fields and check that every quoted one closes.
  std::uint32_t count = 0;
  bool all_quoted = true;
  std::size_t pos = 0;
  Field f;
  do {
    next_field(text, length, pos, delimiter_, separator_, f);
    if (f.quoted && !f.closed) return import_bad_format;
    if (!f.quoted) all_quoted = false;
    ++count;
  } while (!f.last);
  // Every column takes at least one byte of a record.
  if (count > kMaxDataLength) return import_bad_format;
  field_count_ = count;
  file.header.field_count = static_cast<std::uint16_t>(count);
  file.header.data_offset += kFieldDescSize * count;
  if (!frame_.take_columns(count, kColumnSize)) return import_no_memory;
  labels_.clear();
  labels_.reserve(count);

  // A first line of texts only names the fields; otherwise it is data and
  // the fields are LABEL1, LABEL2, ...
  pos = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    FieldDesc desc;
    int added = import_ok;
    if (all_quoted) {
      next_field(text, length, pos, delimiter_, separator_, f);
      char label[kLabelWidth];
      std::size_t consumed = 0;
      const std::size_t k = copy_quoted(f, delimiter_, label, kLabelWidth, consumed);
      added = frame_.add_field(std::string_view(label, k), desc);
    } else {
      char label[24] = "LABEL";
      format_long(i + 1, label + 5);
      added = frame_.add_field(label, desc);
    }
    labels_.push_back(label_text(desc.label));
    if (added != import_ok) return added;
  }
  if (all_quoted) {
    data_position = in.position();
    first_data_line_ = 2;
  } else {
    data_position = start;
    first_data_line_ = 1;
    if (in.seek(start) != 0) return import_bad_format;
  }
  return import_ok;
}

// The first pass: lines of the first line's field count, up to an empty
// line or the end of the file, each checked against the line syntax. The
// first value of a column decides its type, unless an unquoted value that is
// no number makes it a text column.
// What some lines of the first pass found in one column: the type of its
// first value, the flags of what its values were, and the longest quoted and
// unquoted texts (at most 255).
struct ColumnSeen {
  std::uint8_t type = type_none;
  std::uint8_t flags = 0;
  std::uint16_t quoted = 0;
  std::uint16_t unquoted = 0;
};

int BasicImport::analyse_line(char* text, std::size_t length, ColumnSeen* seen) const {
  if (count_fields(text, length, delimiter_, separator_, field_count_) != field_count_)
    return line_other_count;
  std::size_t pos = 0;
  Field f;
  for (std::uint32_t i = 0; i < field_count_; ++i) {
    next_field(text, length, pos, delimiter_, separator_, f);
    ColumnSeen& col = seen[i];
    if (f.quoted) {
      if (!f.closed || !f.separated) return line_illegal;
      if (col.type == type_none) col.type = type_string;
      const std::size_t want = f.text_length() < kTextMax ? f.text_length() : kTextMax;
      if (want > col.quoted) col.quoted = static_cast<std::uint16_t>(want);
    } else {
      if (col.type == type_none) col.type = type_real;
      col.flags |= kHasUnquoted;
      const std::size_t trimmed = unquoted_length(f);
      const std::size_t k = trimmed < kTextMax ? trimmed : kTextMax;
      if (!(col.flags & kHasText) && !plain_decimal(f.text, k)) {
        // The text ended for the parser in place (the line holds no NUL
        // byte) and the byte put back, as the conversion pass reads it.
        char* number = text + (f.text - text);
        const char kept = number[k];
        number[k] = '\0';
        NumberStatus parsed;
        text_to_real(number, &parsed);
        number[k] = kept;
        if (parsed.error) col.flags |= kHasText;
      }
      if (k > col.unquoted) col.unquoted = static_cast<std::uint16_t>(k);
    }
  }
  return line_analysed;
}

// The first pass in blocks of lines: the lines gathered here, each block's
// lines checked and what they show of the columns found side by side, that
// taken into the columns in line order.
class BasicAnalysis final : public BlockSteps {
 public:
  BasicAnalysis(const BasicImport& import, LineReader& in, std::uint32_t columns, unsigned threads)
      : import_(import), in_(in), columns_(columns), blocks_(block_pipeline_slots(threads)) {
    seen_.resize(columns);
  }

  // Where the data ended: after lines() lines, at the end of the file
  // (ended_at_end) or with a line that is no data, whose end lies at
  // end_position and which holds something (ending_counts).
  int result() const { return result_; }
  std::uint32_t lines() const { return lines_; }
  bool ended_at_end() const { return ended_at_end_; }
  std::int64_t end_position() const { return end_position_; }
  bool ending_counts() const { return ending_counts_; }
  const std::vector<ColumnSeen>& seen() const { return seen_; }

  bool fill(unsigned slot) override {
    if (stopped_) return false;
    Block& b = blocks_[slot];
    b.input.clear();
    b.start = in_.position();
    b.wanted = in_.take_lines(kLinesPerBlock, kLineLimit, b.input);
    b.read_failed = in_.failed();
    if (b.wanted < kLinesPerBlock) stopped_ = true;
    return true;
  }

  void work(unsigned slot) override {
    Block& b = blocks_[slot];
    b.seen.assign(columns_, ColumnSeen{});
    b.lines = 0;
    b.end = end_none;
    b.ending_counts = false;
    MemoryLines lines(b.input.data(), b.input.size());
    b.scratch.resize(kLineBufferSize);
    for (;;) {
      char* text = nullptr;
      const int n = lines.next_line(text, kLineLimit, b.scratch.data());
      if (n < 0) {
        b.end = end_illegal;
        return;
      }
      if (n == 0) {
        if (text[0] != kCtrlZ) {
          b.end = end_line;
        } else if (b.wanted < kLinesPerBlock) {
          // Fewer lines than asked for: the file ended there, or could not
          // be read.
          b.end = b.read_failed ? end_illegal : end_of_file;
        }
        b.consumed = lines.consumed();
        return;
      }
      if (std::memchr(text, '\0', static_cast<std::size_t>(n)) != nullptr)
        for (int i = 0; i < n; ++i) text[i] = text[i] == '\0' ? ' ' : text[i];
      const int got = import_.analyse_line(text, static_cast<std::size_t>(n), b.seen.data());
      if (got == BasicImport::line_illegal) {
        b.end = end_illegal;
        return;
      }
      if (got == BasicImport::line_other_count) {
        b.end = end_line;
        b.ending_counts = !blank_line(text, static_cast<std::size_t>(n));
        b.consumed = lines.consumed();
        return;
      }
      ++b.lines;
    }
  }

  bool drain(unsigned slot) override {
    Block& b = blocks_[slot];
    if (b.end == end_illegal) {
      result_ = import_bad_format;
      return false;
    }
    for (std::uint32_t i = 0; i < columns_; ++i) {
      ColumnSeen& have = seen_[i];
      const ColumnSeen& add = b.seen[i];
      if (have.type == type_none) have.type = add.type;
      have.flags |= add.flags;
      if (add.quoted > have.quoted) have.quoted = add.quoted;
      if (add.unquoted > have.unquoted) have.unquoted = add.unquoted;
    }
    // At most 2^32 - 1 lines are data; the rest is not looked at.
    if (b.lines > 0xFFFFFFFFu - lines_) {
      lines_ = 0xFFFFFFFFu;
      ended_at_end_ = true;
      return false;
    }
    lines_ += b.lines;
    if (b.end == end_of_file) {
      ended_at_end_ = true;
      return false;
    }
    if (b.end == end_line) {
      end_position_ = b.start + static_cast<std::int64_t>(b.consumed);
      ending_counts_ = b.ending_counts;
      return false;
    }
    return true;
  }

 private:
  static constexpr std::uint32_t kLinesPerBlock = 1024;
  enum End { end_none, end_of_file, end_line, end_illegal };
  struct Block {
    TextBuffer input;
    std::int64_t start = 0;    // file offset of the first line
    std::uint32_t wanted = 0;  // lines handed over
    bool read_failed = false;
    std::vector<ColumnSeen> seen;
    std::uint32_t lines = 0;  // data lines
    End end = end_none;
    bool ending_counts = false;
    std::size_t consumed = 0;  // bytes up to the end of the ending line
    std::vector<char> scratch;
  };

  const BasicImport& import_;
  LineReader& in_;
  const std::uint32_t columns_;
  std::vector<Block> blocks_;
  std::vector<ColumnSeen> seen_;
  bool stopped_ = false;
  int result_ = import_ok;
  std::uint32_t lines_ = 0;
  bool ended_at_end_ = false;
  std::int64_t end_position_ = 0;
  bool ending_counts_ = false;
};

// The first pass: lines of the first line's field count, up to an empty
// line or the end of the file, each checked against the line syntax. The
// first value of a column decides its type, unless an unquoted value that is
// no number makes it a text column.
int BasicImport::analyse(LineReader& in) {
  progress_.status("Analyzing BASIC file");
  const unsigned threads = frame_.threads();
  BasicAnalysis analysis(*this, in, field_count_, threads);
  run_block_pipeline(threads, analysis);
  if (analysis.result() != import_ok) return analysis.result();
  line_count_ = analysis.lines();
  for (std::uint32_t i = 0; i < field_count_; ++i) {
    const ColumnSeen& seen = analysis.seen()[i];
    std::uint8_t* col = column(i);
    col[kColType] = seen.type;
    col[kColFlags] = seen.flags;
    store_le16(col + kColQuoted, seen.quoted);
    store_le16(col + kColUnquoted, seen.unquoted);
  }
  if (analysis.ended_at_end()) return import_ok;
  if (in.seek(analysis.end_position()) != 0) return import_ok;
  report_lines_beyond(in, std::uint64_t{first_data_line_} + line_count_, analysis.ending_counts());
  return import_ok;
}

void BasicImport::report_lines_beyond(LineReader& in, std::uint64_t line, bool ending_counts) {
  std::uint64_t lines = ending_counts ? 1 : 0;
  for (;;) {
    const int n = read_line(in);
    if (n < 0) {  // a line too long to read holds something; the rest is not looked at
      ++lines;
      break;
    }
    if (n == 0) {
      if (text_[0] == kCtrlZ) break;
      continue;
    }
    if (!blank_line(text_, static_cast<std::size_t>(n))) ++lines;
  }
  if (lines == 0) return;
  const NumberedPlace first("line", line);
  for (std::uint64_t k = 0; k < lines; ++k) progress_.cut(CutKind::data_ended_early, first.view());
}

int BasicImport::layout() {
  progress_.clear();
  frame_.file().header.record_count = 0;
  const int laid = frame_.lay_out_fields(
      field_count_,
      [&](std::uint32_t i, std::uint32_t at, std::uint8_t& type, std::uint16_t& length) {
        std::uint8_t* col = column(i);
        const std::uint16_t quoted = load_le16(col + kColQuoted);
        const std::uint16_t unquoted = load_le16(col + kColUnquoted);
        length = 0;
        if (col[kColFlags] & kHasText) {
          col[kColType] = type_string;
          length = quoted > unquoted ? quoted : unquoted;
        } else if (col[kColType] == type_string) {
          // A number in a text column takes 8 bytes, as its text did in BASIC.
          length = quoted;
          if ((col[kColFlags] & kHasUnquoted) && length < 8) length = 8;
        } else if (col[kColType] == type_real) {
          length = 8;
        }
        if (length == 0) length = 1;
        type = col[kColType];
        store_le16(col + kColLength, length);
        store_le16(col + kColOffset, static_cast<std::uint16_t>(at));
      });
  if (laid != import_ok) return laid;
  if (const int rc = frame_.write_fields(); rc != import_ok) return rc;
  return frame_.take_record();
}

// The second pass in blocks of lines: the lines gathered here, their
// records built side by side (convert_line), appended in order.
class BasicLines final : public RowSource, public RowConverter {
 public:
  BasicLines(const BasicImport& import, LineReader& in, std::uint32_t count)
      : import_(import), in_(in), left_(count) {}

  void gather(ImportBlock& block, std::uint32_t rows) override {
    const std::uint32_t want = rows < left_ ? rows : left_;
    const std::uint32_t got = want == 0 ? 0 : in_.take_lines(want, kLineLimit, block.input);
    block.rows = got;
    left_ -= got;
    // A line that cannot be read (the file changed since it was analysed)
    // ends the import on its row.
    if (got < want) {
      block.stop = true;
      block.stop_result = import_bad_format;
      block.stop_shows_row = true;
    } else if (left_ == 0) {
      block.stop = true;
    }
  }

  std::size_t scratch_size() const override { return kLineBufferSize; }

  void convert(ImportBlock& block, std::uint32_t record_length) const override {
    MemoryLines lines(block.input.data(), block.input.size());
    for (std::uint32_t i = 0; i < block.rows; ++i) {
      block.cuts.at_record(i);
      std::uint8_t* record = block.records.data() + std::size_t{i} * record_length;
      char* text = nullptr;
      const int n = lines.next_line(text, kLineLimit, block.scratch.data());
      if (n <= 0) {  // an empty line or one too long: the file changed
        block.failed = import_bad_format;
        return;
      }
      std::memset(record, 0, record_length);
      record[0] = 1;
      import_.convert_line(text, static_cast<std::size_t>(n), record + kRecordPrefixSize,
                           block.cuts);
      block.converted = i + 1;
    }
  }

 private:
  const BasicImport& import_;
  LineReader& in_;
  std::uint32_t left_;
};

int BasicImport::convert(LineReader& in) {
  BasicLines lines(*this, in, line_count_);
  progress_.total(line_count_);
  return frame_.convert_rows(lines, lines);
}

void BasicImport::convert_line(char* text, std::size_t length, std::uint8_t* data,
                               Progress& cuts) const {
  if (std::memchr(text, '\0', length) != nullptr)
    for (std::size_t i = 0; i < length; ++i) text[i] = text[i] == '\0' ? ' ' : text[i];
  std::size_t pos = 0;
  Field f;
  f.last = false;
  for (std::uint32_t i = 0; i < field_count_ && !f.last; ++i) {
    next_field(text, length, pos, delimiter_, separator_, f);
    const std::uint8_t* col = column(i);
    std::uint8_t* target = data + load_le16(col + kColOffset);
    if (col[kColType] == type_real) {
      // The field's first k characters, as a text of their own: ended in
      // place for the call (the line holds no NUL byte), and the byte put
      // back. The ending lies at most at the line's terminator.
      const std::size_t k = f.length < kTextMax ? f.length : kTextMax;
      char* number = text + (f.text - text);  // the field, inside the line
      const char kept = number[k];
      number[k] = '\0';
      NumberStatus parsed;
      const double value = text_to_real(number, &parsed);
      store_f64_le(target, value);
      number[k] = kept;
      if (integer_rounded(number, k, value)) cuts.cut(CutKind::number_rounded, where(i));
      // Only a quoted value can be no number here: its text is lost.
      if (f.quoted && parsed.error) cuts.cut(CutKind::text_in_number_column, where(i));
    } else if (col[kColType] == type_string) {
      const std::uint16_t width = load_le16(col + kColLength);
      char* out = reinterpret_cast<char*>(target);
      std::memset(out, ' ', width);
      if (f.quoted) {
        std::size_t consumed = 0;
        copy_quoted(f, delimiter_, out, width, consumed);
        if (consumed < f.length &&
            holds_text(reinterpret_cast<const std::uint8_t*>(f.text) + consumed,
                       f.length - consumed))
          cuts.cut(CutKind::text_cut, where(i));
      } else {
        // The blanks after an unquoted value are no part of its text.
        const std::size_t k = unquoted_length(f);
        std::memcpy(out, f.text, k < width ? k : width);
        if (k > width) cuts.cut(CutKind::text_cut, where(i));
      }
    }
  }
}

}  // namespace

ConvertResult write_basic_file(ConversionContext& ctx) {
  DataFile& file = ctx.data;
  Progress& progress = ctx.progress;
  TextExport run(ctx);
  if (const ConvertResult started = start_text_export(run); started != ConvertResult::ok)
    return started;
  report_array_cuts(file, progress);  // one column per field: an array keeps its first element
  const std::vector<TextColumn>& columns = run.columns;

  LineWriter out(ctx.files, run.output);
  char text[kTextMax + 1];
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out.put_char(',');
    std::string label = label_text(columns[i].label);
    blank_label_breaks(label, true, progress);
    std::size_t n = 0;
    for (char c : label) text[n++] = c;
    text[n] = '\0';
    put_quoted(out, text);
  }
  out.end_line();

  const BasicRows rows(columns);
  return end_text_export(run, out, export_live_records(run, out, rows));
}

ConvertResult read_basic_file(ConversionContext& ctx) {
  ImportFrame frame(ctx);
  BasicImport import(frame);
  return frame.run(ImportOpening::input_first, import);
}

}  // namespace tolx
