// DIF files: writing a data file's live records as a DIF table (one vector
// per field, one tuple per record) and building a new data file from a DIF
// table, whose columns are typed by a first pass over the data. Texts cut,
// texts in numeric columns and rows past the TUPLES count are reported to the
// Progress as cuts.
#include <array>
#include <cstring>
#include <new>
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

constexpr std::size_t kTopicLimit = 80;
constexpr std::size_t kLineLimit = 1024;
constexpr std::size_t kTextMax = 255;
constexpr std::size_t kLabelWidth = 16;

// ---- Export ---------------------------------------------------------------

// The text of a string cell: double quotes and line breaks turned into
// blanks first (and reported to cuts), then trailing blanks cut. Returns the
// length.
std::size_t cell_text(const TextColumn& c, const std::uint8_t* data, char* out, Progress& cuts) {
  std::size_t n = column_raw_text(c, data, out, cuts);
  while (n > 0 && out[n - 1] == ' ') --n;
  out[n] = '\0';
  return n;
}

void put_number_line(LineWriter& out, std::int64_t before, std::int64_t after) {
  char text[32];
  out.put(text, static_cast<std::size_t>(format_long(before, text)));
  out.put_char(',');
  out.put(text, static_cast<std::size_t>(format_long(after, text)));
  out.end_line();
}

void put_header_item(LineWriter& out, std::string_view topic, std::int64_t vector,
                     std::int64_t value, std::string_view text) {
  out.line(topic);
  put_number_line(out, vector, value);
  out.quoted_line(text);
}

// The cells of one record: a BOT tuple, then a numeric or a string cell per
// column.
class DifCells final : public RecordFormatter {
 public:
  explicit DifCells(const std::vector<TextColumn>& columns) : columns_(columns) {}
  void format(const std::uint8_t* record, TextBuffer& out, Progress& cuts, char*) const override {
    const std::uint8_t* data = record + kRecordPrefixSize;
    char text[kTextMax + 1];
    out.put("-1,0\r\nBOT\r\n", 11);
    for (const TextColumn& c : columns_) {
      if (is_number_column(c.kind)) {
        out.put("0,", 2);
        out.put(text, static_cast<std::size_t>(column_number_text(c, data, text)));
        out.put("\r\nV\r\n", 5);
      } else {
        out.put("1,0\r\n\"", 6);
        out.put(text, cell_text(c, data, text, cuts));
        out.put("\"\r\n", 3);
        note_text_cut(c, data, cuts);
      }
    }
  }

 private:
  const std::vector<TextColumn>& columns_;
};

// ---- Import -------------------------------------------------------------

// One header item or data cell as read: the number line split at its first
// comma, and the string line without its double quotes.
struct DifLine {
  char topic[kTopicLimit + 1];
  char numbers[kLineLimit + 1];
  char raw_text[kLineLimit + 1];  // a string line that the reader could not give in place
  char text[kTextMax + 1];        // a string line's text that needed its quotes worked out
  const char* text_view = text;   // the text: in the reader's window, raw_text or text
  std::size_t text_length = 0;
  bool text_cut = false;        // the string line held more than 255 characters
  std::int16_t vector = 0;      // the indicator of a cell
  char* after_comma = nullptr;  // the number text, inside numbers
};

// The first c among the n bytes at text, or nullptr. DIF lines are short:
// a plain loop is faster here than a library search with its wide loads.
template <typename Char>
Char* find_byte(Char* text, std::size_t n, char c) {
  for (std::size_t i = 0; i < n; ++i)
    if (text[i] == c) return text + i;
  return nullptr;
}

bool is_end_of_file(int length, const char* line) { return length == 0 && line[0] == kCtrlZ; }

// The number line: it must hold a comma. It is kept (it is short) and split
// there.
template <typename Lines>
bool read_number_line(Lines& in, DifLine& item) {
  char* line = nullptr;
  const int n = in.next_line(line, kLineLimit, item.numbers);
  if (n < 0 || is_end_of_file(n, line)) return false;
  if (line != item.numbers) std::memcpy(item.numbers, line, static_cast<std::size_t>(n));
  item.numbers[n] = '\0';
  char* comma = find_byte(item.numbers, static_cast<std::size_t>(n), ',');
  if (comma == nullptr) return false;
  *comma = '\0';
  item.after_comma = comma + 1;
  item.vector = static_cast<std::int16_t>(text_to_long(item.numbers));
  return true;
}

// The string line, at most 255 characters of it kept. In a line that opens
// and closes with a double quote, two double quotes inside stand for one and
// a lone one is kept (spreadsheets write a quote in a text either way); in
// a line that is not so enclosed every double quote is dropped. The file
// ending here, or a text that opens with a double quote and never closes it
// (a cut line), makes the item unreadable. A text with no double quote
// inside is left where the reader has it.
template <typename Lines>
bool read_string_line(Lines& in, DifLine& item) {
  char* raw = nullptr;
  const int n = in.next_line(raw, kLineLimit, item.raw_text);
  if (n < 0 || is_end_of_file(n, raw)) return false;
  if (n > 0 && raw[0] == '"' && (n < 2 || raw[n - 1] != '"')) return false;
  std::size_t k = 0;
  // The usual line: a text between two double quotes, none inside.
  const std::size_t quoted = n >= 2 && raw[0] == '"' ? 1 : 0;
  const std::size_t inner = static_cast<std::size_t>(n) - 2 * quoted;
  const char* text = raw + quoted;
  if (find_byte(text, inner, '"') == nullptr) {
    item.text_view = text;
    item.text_length = inner < kTextMax ? inner : kTextMax;
    item.text_cut = inner > kTextMax;
    return true;
  }
  item.text_cut = false;
  for (std::size_t i = 0; i < inner; ++i) {
    if (text[i] == '"') {
      if (quoted == 0) continue;
      if (i + 1 < inner && text[i + 1] == '"') ++i;  // a doubled quote: one quote
    }
    if (k == kTextMax) {
      item.text_cut = true;
      break;
    }
    item.text[k++] = text[i];
  }
  item.text[k] = '\0';
  item.text_view = item.text;
  item.text_length = k;
  return true;
}

// A header item; value_valid is false when the number after the comma is
// not an integer or does not fit 32 bits.
bool read_item(LineReader& in, DifLine& item, std::int32_t& value, bool& value_valid) {
  const int n = in.read_line(item.topic, kTopicLimit);
  if (n < 0 || is_end_of_file(n, item.topic)) return false;
  to_upper(item.topic, 0);
  if (!read_number_line(in, item)) return false;
  NumberStatus parsed;
  value = text_to_long(item.after_comma, &parsed);
  value_valid = !parsed.error;
  return read_string_line(in, item);
}

template <typename Lines>
bool read_cell(Lines& in, DifLine& cell) {
  return read_number_line(in, cell) && read_string_line(in, cell);
}

template <std::size_t N>
bool text_is(const DifLine& cell, const char (&word)[N]) {
  return cell.text_length == N - 1 && std::memcmp(cell.text_view, word, N - 1) == 0;
}

// The working state of one column, in a pool block of kColumnSize bytes per
// column: type, length, offset and the label to be stored.
constexpr std::uint32_t kColumnSize = 24;
constexpr std::size_t kColType = 0;
constexpr std::size_t kColLength = 2;
constexpr std::size_t kColOffset = 4;
constexpr std::size_t kColLabel = 8;

// The steps of a DIF import in the import frame: the header items for the
// fields, the first pass over the rows, the layout, the second pass, and
// the descriptors written after the records.
class DifImport final : public ImportSteps {
 public:
  explicit DifImport(ImportFrame& frame) : frame_(frame), progress_(frame.progress()) {}

  int define_fields(ImportFrame& frame) override {
    in_.emplace(frame.files(), frame.input());
    const int rc = read_header(*in_);
    data_position_ = in_->position();
    return rc;
  }
  int analyse(ImportFrame&) override { return analyse(*in_); }
  int lay_out(ImportFrame&) override { return layout(); }
  int convert(ImportFrame&) override {
    if (in_->seek(data_position_) != 0) return import_bad_format;
    return convert(*in_);
  }
  int complete(ImportFrame& frame) override {
    store_descriptors();
    return frame.write_fields();
  }

 private:
  std::uint8_t* column(std::uint32_t i) { return frame_.columns() + i * kColumnSize; }
  const std::uint8_t* column(std::uint32_t i) const { return frame_.columns() + i * kColumnSize; }
  int read_header(LineReader& in);
  int analyse(LineReader& in);
  int layout();
  int convert(LineReader& in);

 public:
  // Reads one row's cells from lines into the record data; cuts go to
  // cuts. false when a cell cannot be read. Reads only what the first pass
  // set up.
  bool convert_row(MemoryLines& lines, DifLine& cell, std::uint8_t* data, Progress& cuts) const;

 private:
  // After the TUPLES rows were converted: rows that still follow before EOD
  // are not imported, and each is reported.
  void report_rows_beyond(LineReader& in);
  void store_descriptors();
  // The label of column i as a notice names it.
  std::string_view where(std::uint32_t i) const {
    return label_name(reinterpret_cast<const char*>(column(i) + kColLabel), kLabelWidth);
  }

  ImportFrame& frame_;
  std::optional<LineReader> in_;
  std::int64_t data_position_ = 0;  // where the rows begin
  std::uint32_t field_count_ = 0;
  std::uint32_t tuples_ = 0;
  bool vectors_seen_ = false;
  DifLine line_;
  Progress& progress_;
};

int DifImport::read_header(LineReader& in) {
  DataFile& file = frame_.file();
  std::int32_t value = 0;
  bool valid = true;
  if (!read_item(in, line_, value, valid) || std::strcmp(line_.topic, "TABLE") != 0)
    return import_bad_format;
  for (;;) {
    if (!read_item(in, line_, value, valid)) return import_bad_format;
    const char* topic = line_.topic;
    if (std::strcmp(topic, "TUPLES") == 0) {
      // A count that is no 32-bit integer, or a negative one, names no rows.
      if (value < 0 || !valid) return import_bad_format;
      tuples_ = static_cast<std::uint32_t>(value);
      file.header.record_count = tuples_;
    } else if (std::strcmp(topic, "VECTORS") == 0) {
      // Every column takes at least one byte of a record, so more columns
      // than a record can hold are refused before anything is allocated; a
      // second VECTORS item would leave descriptors the header does not count.
      if (vectors_seen_ || !valid || value < 0 ||
          static_cast<std::uint32_t>(value) > kMaxDataLength)
        return import_bad_format;
      vectors_seen_ = true;
      field_count_ = static_cast<std::uint32_t>(value);
      file.header.field_count = static_cast<std::uint16_t>(field_count_);
      if (field_count_ > 0 && !frame_.take_columns(field_count_, kColumnSize))
        return import_no_memory;
      for (std::uint32_t i = 0; i < field_count_; ++i) {
        char label[24] = "LABEL";
        format_long(i + 1, label + 5);
        FieldDesc desc;
        if (const int rc = frame_.add_field(label, desc); rc != import_ok) return rc;
        std::memcpy(column(i) + kColLabel, desc.label.data(), kLabelWidth);
        file.header.data_offset += kFieldDescSize;
      }
    } else if (std::strcmp(topic, "LABEL") == 0) {
      if (line_.vector >= 1 && static_cast<std::uint32_t>(line_.vector) <= field_count_) {
        char label[kLabelWidth + 1];
        const std::size_t n = line_.text_length < kLabelWidth ? line_.text_length : kLabelWidth;
        std::memcpy(label, line_.text_view, n);
        label[n] = '\0';
        to_upper(label, 0);
        set_label(reinterpret_cast<char*>(column(line_.vector - 1) + kColLabel), kLabelWidth,
                  std::string_view(label, std::strlen(label)));
      }
    } else if (std::strcmp(topic, "DATA") == 0) {
      if (tuples_ == 0 || field_count_ == 0) return import_bad_format;
      return import_ok;
    }
  }
}

// The first pass: every row must open with BOT; the last cell seen in a
// column decides its type.
// What the cells of some rows do to one column in the first pass: the type
// of the last cell that sets one, whether a numeric cell came (which sets the
// length to 8), and the longest text since the last numeric cell.
struct ColumnEffect {
  std::uint8_t type = type_none;
  bool number = false;
  std::uint16_t length = 0;

  void apply(std::int16_t indicator, std::size_t text_length) {
    if (indicator == -1 || indicator == 0) {
      type = type_real;
      number = true;
      length = 0;
    } else if (indicator == 1) {
      type = type_string;
      if (text_length > length) length = static_cast<std::uint16_t>(text_length);
    }
  }
};

// The first pass in blocks of rows: their lines gathered here (every row is
// BOT and a cell per column, nothing skipped), each block's effect on the
// columns found side by side, the effects applied in row order.
class DifAnalysis final : public BlockSteps {
 public:
  DifAnalysis(LineReader& in, std::uint32_t rows, std::uint32_t columns, unsigned threads)
      : in_(in),
        left_(rows),
        columns_(columns),
        blocks_(block_pipeline_slots(threads)),
        effects_(columns) {
    per_block_ = 16384 / (columns + 1);
    if (per_block_ == 0) per_block_ = 1;
  }

  int result() const { return result_; }

  // Applies what the rows did to the column states of the import.
  template <typename Column>
  void apply_to(std::uint32_t i, Column&& column) const {
    column(effects_[i]);
  }

  bool fill(unsigned slot) override {
    if (left_ == 0 || stopped_) return false;
    Block& b = blocks_[slot];
    b.input.clear();
    b.rows = left_ < per_block_ ? left_ : per_block_;
    left_ -= b.rows;
    const std::uint32_t lines = b.rows * (2 * columns_ + 2);
    // Lines missing (the end of the file, a read error) fail where they are
    // due.
    if (in_.take_lines(lines, kLineLimit, b.input) < lines) stopped_ = true;
    return true;
  }

  void work(unsigned slot) override {
    Block& b = blocks_[slot];
    b.effects.assign(columns_, ColumnEffect{});
    b.result = import_ok;
    b.ended = false;
    MemoryLines lines(b.input.data(), b.input.size());
    DifLine& cell = b.cell;
    for (std::uint32_t row = 0; row < b.rows; ++row) {
      if (!read_cell(lines, cell) || !text_is(cell, "BOT")) {
        b.result = import_bad_format;
        return;
      }
      for (std::uint32_t i = 0; i < columns_; ++i) {
        if (!read_cell(lines, cell)) {
          b.result = import_bad_format;
          return;
        }
        if (cell.vector == -1 && text_is(cell, "EOD")) {
          b.ended = true;
          return;
        }
        b.effects[i].apply(cell.vector, cell.text_length);
      }
    }
  }

  bool drain(unsigned slot) override {
    Block& b = blocks_[slot];
    if (b.result != import_ok) {
      result_ = b.result;
      return false;
    }
    for (std::uint32_t i = 0; i < columns_; ++i) {
      ColumnEffect& have = effects_[i];
      const ColumnEffect& add = b.effects[i];
      if (add.type != type_none) have.type = add.type;
      if (add.number) {
        have.number = true;
        have.length = add.length;
      } else if (add.length > have.length) {
        have.length = add.length;
      }
    }
    return !b.ended;
  }

 private:
  struct Block {
    TextBuffer input;
    std::uint32_t rows = 0;
    std::vector<ColumnEffect> effects;
    int result = import_ok;
    bool ended = false;  // EOD came: the first pass ends there
    DifLine cell;
  };

  LineReader& in_;
  std::uint32_t left_;
  const std::uint32_t columns_;
  std::uint32_t per_block_ = 1;
  std::vector<Block> blocks_;
  std::vector<ColumnEffect> effects_;
  bool stopped_ = false;
  int result_ = import_ok;
};

// The first pass: every row must open with BOT; the last cell seen in a
// column decides its type.
int DifImport::analyse(LineReader& in) {
  progress_.status("Analyzing DIF file");
  const unsigned threads = frame_.threads();
  DifAnalysis analysis(in, tuples_, field_count_, threads);
  run_block_pipeline(threads, analysis);
  if (analysis.result() != import_ok) return analysis.result();
  for (std::uint32_t i = 0; i < field_count_; ++i) {
    analysis.apply_to(i, [&](const ColumnEffect& effect) {
      std::uint8_t* col = column(i);
      if (effect.type != type_none) col[kColType] = effect.type;
      // A numeric cell set the length to 8; texts after it raise it.
      std::uint16_t length = effect.number ? 8 : load_le16(col + kColLength);
      if (effect.length > length) length = effect.length;
      store_le16(col + kColLength, length);
    });
  }
  return import_ok;
}

int DifImport::layout() {
  progress_.clear();
  std::uint32_t offset = 0;
  for (std::uint32_t i = 0; i < field_count_; ++i) {
    std::uint8_t* col = column(i);
    std::uint16_t length = load_le16(col + kColLength);
    if (length == 0) length = 1;
    if (length > kTextMax) length = kTextMax;
    store_le16(col + kColLength, length);
    // The record length is 16 bits: a wider table is not a file this
    // program can build.
    if (offset + length > kMaxDataLength) return import_bad_format;
    store_le16(col + kColOffset, static_cast<std::uint16_t>(offset));
    offset += length;
  }
  frame_.file().header.record_length = static_cast<std::uint16_t>(offset + kRecordPrefixSize);
  return frame_.take_record();
}

// The second pass in blocks of rows, their records built side by side
// (convert_row) and appended in order. The first pass found every row to be
// BOT and a cell per column, so the lines of whole blocks of rows are
// gathered at once and each row's BOT is checked where it is converted. A row
// that does not begin with BOT after all (the data ended by EOD in the first
// pass before it, or the file changed) takes the import on the careful way:
// from that row on, the cells before each BOT are read and skipped here, and
// EOD ends the data, one row at a time.
class DifRows final : public RowSource, public RowConverter {
 public:
  DifRows(const DifImport& import, LineReader& in, DifLine& line, std::uint32_t rows,
          std::uint32_t columns)
      : import_(import), in_(in), line_(line), rows_(rows), left_(rows), columns_(columns) {}

  // The TUPLES rows were all read: rows may follow before EOD.
  bool all_rows() const { return all_rows_; }
  // Where the careful way begins, after import_row_blocks returned
  // import_resume_rows.
  std::int64_t resume_position() const { return resume_position_; }

  std::uint32_t first_row() const override { return first_row_; }

  void resume(const ImportBlock& block) override {
    careful_ = true;
    resume_position_ =
        static_cast<std::int64_t>(block.tag) + static_cast<std::int64_t>(block.resume_offset);
    first_row_ = block.first + block.converted;
    left_ = rows_ - (first_row_ - 1);
    all_rows_ = false;
  }

  void gather(ImportBlock& block, std::uint32_t rows) override {
    if (careful_) return gather_carefully(block, rows);
    const std::uint32_t want = rows < left_ ? rows : left_;
    block.tag = static_cast<std::uint64_t>(in_.position());
    const std::uint32_t lines = want * (2 * columns_ + 2);
    const std::uint32_t got = in_.take_lines(lines, kLineLimit, block.input);
    block.rows = want;
    left_ -= want;
    // Lines missing (the end of the file, a read error) fail where they
    // are due.
    if (got < lines) {
      block.stop = true;
    } else if (left_ == 0) {
      all_rows_ = true;
      block.stop = true;
    }
  }

  std::size_t scratch_size() const override { return sizeof(DifLine); }

  void convert(ImportBlock& block, std::uint32_t record_length) const override {
    MemoryLines lines(block.input.data(), block.input.size());
    DifLine* cell = new (block.scratch.data()) DifLine;
    const bool bot_first = block.tag != kCarefulBlock;
    for (std::uint32_t i = 0; i < block.rows; ++i) {
      block.cuts.at_record(i);
      if (bot_first) {
        const std::size_t row_start = lines.consumed();
        if (!read_cell(lines, *cell)) {
          block.failed = import_bad_format;
          return;
        }
        if (!text_is(*cell, "BOT")) {
          block.resume = true;
          block.resume_offset = row_start;
          return;
        }
      }
      std::uint8_t* record = block.records.data() + std::size_t{i} * record_length;
      std::memset(record, 0, record_length);
      record[0] = 1;
      if (!import_.convert_row(lines, *cell, record + kRecordPrefixSize, block.cuts)) {
        block.failed = import_bad_format;
        return;
      }
      block.converted = i + 1;
    }
  }

 private:
  static constexpr std::uint64_t kCarefulBlock = ~std::uint64_t{0};

  void gather_carefully(ImportBlock& block, std::uint32_t rows) {
    block.tag = kCarefulBlock;
    for (std::uint32_t k = 0; k < rows && left_ > 0; ++k) {
      // Cells before BOT are skipped; EOD ends the data, on its row. The
      // usual BOT cell is known by its bytes.
      while (!in_.skip_bytes("-1,0\r\nBOT\r\n") && !in_.skip_bytes("-1,0\nBOT\n")) {
        if (!read_cell(in_, line_)) return stop(block, import_bad_format);
        if (text_is(line_, "EOD")) return stop(block, import_ok);
        if (text_is(line_, "BOT")) break;
      }
      const std::uint32_t lines = 2 * columns_;
      const std::uint32_t got = in_.take_lines(lines, kLineLimit, block.input);
      ++block.rows;
      --left_;
      // The file ends (or cannot be read) inside the row: its conversion
      // fails there.
      if (got < lines) {
        block.stop = true;
        return;
      }
    }
    if (left_ == 0) {
      all_rows_ = true;
      block.stop = true;
    }
  }

  // The data ends with the row being begun (shown as such).
  void stop(ImportBlock& block, int result) {
    block.stop = true;
    block.stop_result = result;
    block.stop_shows_row = true;
  }

  const DifImport& import_;
  LineReader& in_;
  DifLine& line_;
  const std::uint32_t rows_;
  std::uint32_t left_;
  const std::uint32_t columns_;
  bool careful_ = false;
  bool all_rows_ = false;
  std::uint32_t first_row_ = 1;
  std::int64_t resume_position_ = 0;
};

int DifImport::convert(LineReader& in) {
  frame_.file().header.record_count = 0;
  DifRows rows(*this, in, line_, tuples_, field_count_);
  progress_.total(tuples_);  // as the header counts them; 0 when it does not
  int result = import_resume_rows;
  while (result == import_resume_rows) {
    result = frame_.convert_rows(rows, rows);
    if (result == import_resume_rows && in.seek(rows.resume_position()) != 0)
      result = import_bad_format;
  }
  if (result == import_ok && rows.all_rows()) report_rows_beyond(in);
  return result;
}

bool DifImport::convert_row(MemoryLines& lines, DifLine& cell, std::uint8_t* data,
                            Progress& cuts) const {
  for (std::uint32_t i = 0; i < field_count_; ++i) {
    if (!read_cell(lines, cell)) return false;
    const std::uint8_t* col = column(i);
    std::uint8_t* target = data + load_le16(col + kColOffset);
    if (col[kColType] == type_real) {
      const double value = text_to_real(cell.after_comma);
      store_f64_le(target, value);
      if (integer_rounded(cell.after_comma, std::strlen(cell.after_comma), value))
        cuts.cut(CutKind::number_rounded, where(i));
      // A text cell holds no number: its text is lost.
      if (cell.vector == 1 && cell.text_length != 0)
        cuts.cut(CutKind::text_in_number_column, where(i));
    } else if (col[kColType] == type_string) {
      const std::uint16_t length = load_le16(col + kColLength);
      std::memset(target, ' ', length);
      // A number in a text column keeps its number text rather than the
      // value indicator that follows it.
      const char* text = cell.text_view;
      std::size_t n = cell.text_length;
      if (cell.vector == 0 && text_is(cell, "V")) {
        while (*cell.after_comma == ' ') ++cell.after_comma;
        text = cell.after_comma;
        n = std::strlen(text);
        while (n > 0 && text[n - 1] == ' ') --n;
      }
      std::memcpy(target, text, n < length ? n : length);
      // A column typed by a later, shorter text, or a string line past
      // 255 characters, cuts the text.
      if ((n > length &&
           holds_text(reinterpret_cast<const std::uint8_t*>(text) + length, n - length)) ||
          (cell.text_cut && text == cell.text_view))
        cuts.cut(CutKind::text_cut, where(i));
    }
  }
  return true;
}

void DifImport::report_rows_beyond(LineReader& in) {
  std::uint64_t rows = 0;
  while (read_cell(in, line_) && !text_is(line_, "EOD"))
    if (text_is(line_, "BOT")) ++rows;
  if (rows == 0) return;
  const NumberedPlace first("row", std::uint64_t{tuples_} + 1);
  for (std::uint64_t r = 0; r < rows; ++r) progress_.cut(CutKind::data_ended_early, first.view());
}

// The final type, length, offset and label of every column into its
// descriptor.
void DifImport::store_descriptors() {
  DataFile& file = frame_.file();
  std::uint32_t i = 0;
  for (std::uint8_t* item = list_first(file.fields); item && i < field_count_;
       item = list_next(file.fields, item), ++i) {
    const std::uint8_t* col = column(i);
    FieldDesc desc;
    decode_field(item, desc);
    desc.type = col[kColType];
    desc.length = load_le16(col + kColLength);
    desc.offset = load_le16(col + kColOffset);
    std::memcpy(desc.label.data(), col + kColLabel, kLabelWidth);
    encode_field(desc, item);
  }
}

}  // namespace

ConvertResult write_dif_file(ConversionContext& ctx) {
  DataFile& file = ctx.data;
  Progress& progress = ctx.progress;
  TextExport run(ctx);
  if (const ConvertResult started = start_text_export(run); started != ConvertResult::ok)
    return started;
  report_array_cuts(file, progress);  // one column per field: an array keeps its first element
  const std::vector<TextColumn>& columns = run.columns;

  LineWriter out(ctx.files, run.output);
  // The title names the data: the data file, or the run's input when the
  // data file is a temporary between two converters.
  std::string name = ctx.data_name.empty() ? file.name : std::string(ctx.data_name);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  const FileHeader& h = file.header;
  const std::uint32_t live =
      h.record_count > h.deleted_count ? h.record_count - h.deleted_count : 0;
  put_header_item(out, "TABLE", 0, 1, name);
  put_header_item(out, "VECTORS", 0, static_cast<std::int64_t>(columns.size()), "");
  put_header_item(out, "TUPLES", 0, live, "");
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // A label keeps its quotes (a quoted line reads them back) but not its
    // line breaks.
    std::string label = label_text(columns[i].label);
    blank_label_breaks(label, false, progress);
    put_header_item(out, "LABEL", static_cast<std::int64_t>(i + 1), 0, label);
  }
  put_header_item(out, "DATA", 0, 0, "");

  const DifCells cells(columns);
  const ConvertResult result = export_live_records(run, out, cells);
  if (result == ConvertResult::ok) out.put("-1,0\r\nEOD\r\n", 11);
  return end_text_export(run, out, result);
}

ConvertResult read_dif_file(ConversionContext& ctx) {
  ImportFrame frame(ctx);
  DifImport import(frame);
  return frame.run(ImportOpening::data_file_first, import);
}

}  // namespace tolx
