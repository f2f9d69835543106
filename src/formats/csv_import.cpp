// CSV files in UTF-8, read: a header line of names, then one row per record,
// values between separators, a value in double quotes when it holds the
// separator, a double quote or a line break (a double quote inside written
// twice).
//
// Reading takes LF or CRLF line ends (a lone CR too), quoted values over
// several lines, a byte-order mark at the start, and types the columns by a
// first pass over all rows. Texts are translated into the DOS code page of
// the data file on the way in.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "datafile/data_file.h"
#include "formats/converters.h"
#include "formats/csv_columns.h"
#include "formats/import_frame.h"
#include "formats/record_blocks.h"
#include "formats/text_lines.h"
#include "platform/block_pipeline.h"
#include "platform/codepage.h"
#include "runtime/bytes.h"
#include "runtime/convert.h"
#include "runtime/pool.h"

namespace tolx {
namespace {

constexpr std::size_t kTextMax = 255;
constexpr std::size_t kLabelWidth = 16;

// Why a row could not be read.
enum RowResult : int {
  row_read = 1,
  row_end = 0,           // no row left
  row_read_error = -1,   // the file could not be read
  row_unterminated = -2  // the file ends inside a quoted value
};

// The bytes of a value that the import looks at: enough for the 255
// characters a text keeps even when every one takes four bytes, and for any
// number. A longer value is known to be longer than that.
constexpr std::size_t kValueKeep = 1024;
constexpr std::uint32_t kWindowSize = 64 * 1024;
// The most bytes of one row a block takes as they are; a larger row is
// taken as its values keep them.
constexpr std::size_t kRowBytesLimit = 4 * kWindowSize;

// The limits a CSV file can pass, as the failure names them.
constexpr const char kTooManyColumns[] = "more columns than a record can hold (65,530)";
constexpr const char kRecordTooLong[] = "the columns need more than the 65,530 bytes of a record";
constexpr const char kTooManyValues[] = "more values than the header has columns";
constexpr const char kTooManyRows[] = "more rows than a data file can count";
constexpr const char kNulByte[] = "a NUL byte, which no text holds";
constexpr const char kUtf16[] = "UTF-16 text: save it as UTF-8";

constexpr std::uint64_t kEveryByte = 0x0101010101010101u;

// Bit 7 of a byte of the result is set where v holds a zero byte; the lowest
// bit set marks the first zero byte exactly.
std::uint64_t zero_bytes(std::uint64_t v) { return (v - kEveryByte) & ~v & (kEveryByte * 0x80); }

// The number of bytes at text, among n, before the first separator, line
// feed or carriage return (n when there is none); eight bytes are looked at
// as one word while they last.
std::size_t plain_run(const char* text, std::size_t n, char separator) {
  std::size_t k = 0;
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint64_t separators = kEveryByte * static_cast<std::uint8_t>(separator);
    for (; n - k >= 8; k += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, text + k, 8);
      const std::uint64_t ends = zero_bytes(word ^ separators) |
                                 zero_bytes(word ^ (kEveryByte * '\n')) |
                                 zero_bytes(word ^ (kEveryByte * '\r'));
      if (ends != 0) return k + static_cast<std::size_t>(std::countr_zero(ends)) / 8;
    }
  }
  for (; k < n; ++k) {
    const char c = text[k];
    if (c == separator || c == '\n' || c == '\r') return k;
  }
  return n;
}

// Splits a CSV file into rows and values, reading it through a window of
// its own. Values are handed to a sink as the bytes they hold (quotes taken
// away, doubled ones made single), at most kValueKeep of them, with their
// whole length.
class CsvParser {
 public:
  CsvParser(FileSystem& files, FileHandle handle, char* window, char* keep)
      : files_(&files), handle_(handle), window_(window), keep_(keep) {}
  // Parses the size bytes at bytes as the whole of a file whose lines are
  // counted from line; the bytes may be changed.
  CsvParser(char* bytes, std::size_t size, char* keep, char separator, std::uint32_t line)
      : handle_(kNoHandle),
        window_(bytes),
        keep_(keep),
        separator_(separator),
        memory_(true),
        filled_(size),
        line_(line) {}
  void set_separator(char separator) { separator_ = separator; }
  // Continues at offset, counting lines from line.
  int seek(std::int64_t offset, std::uint32_t line) {
    std::int64_t position = 0;
    if (files_ == nullptr || files_->seek(handle_, offset, SeekFrom::begin, position) != fs_ok) {
      failed_ = true;
      return -1;
    }
    window_start_ = offset;
    next_ = 0;
    filled_ = 0;
    forget_found();
    line_ = line;
    return 0;
  }
  std::int64_t position() const { return window_start_ + static_cast<std::int64_t>(next_); }
  std::uint32_t line() const { return line_; }
  // The line on which the row read last begins.
  std::uint32_t row_line() const { return row_line_; }

  // Skips a UTF-8 byte-order mark at the current position. false on a read
  // error.
  bool skip_byte_order_mark() {
    if (!more()) return !failed_;
    if (filled_ - next_ < 3 && !compact_and_fill()) return false;
    if (filled_ - next_ >= 3 && std::memcmp(window_ + next_, "\xEF\xBB\xBF", 3) == 0) next_ += 3;
    return true;
  }

  // True when the file begins with a UTF-16 byte-order mark (FF FE or
  // FE FF) at the current position. false on a read error too.
  bool at_utf16_mark() {
    if (!more()) return false;
    if (filled_ - next_ < 2 && !compact_and_fill()) return false;
    if (filled_ - next_ < 2) return false;
    const auto a = static_cast<unsigned char>(window_[next_]);
    const auto b = static_cast<unsigned char>(window_[next_ + 1]);
    return (a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF);
  }

  // The separator that the first row holds most often outside quotes:
  // comma, semicolon or tab, in that order when counts are equal; the comma
  // when it holds none. The position is left where it was.
  int find_separator(char& separator) {
    const std::int64_t start = position();
    const std::uint32_t line = line_;
    skip_empty_lines();
    std::uint64_t commas = 0, semicolons = 0, tabs = 0;
    bool quoted = false;
    while (more()) {
      const char c = window_[next_++];
      if (c == '"') quoted = !quoted;
      if (quoted) continue;
      if (c == '\n' || c == '\r') break;
      commas += c == ',';
      semicolons += c == ';';
      tabs += c == '\t';
    }
    if (failed_) return -1;
    separator = ',';
    if (semicolons > commas && semicolons >= tabs) separator = ';';
    if (tabs > commas && tabs > semicolons) separator = '\t';
    return seek(start, line);
  }

  // Reads the next row that is not an empty line, calling
  // sink(index, bytes, kept, length) for each value in order.
  template <typename Sink>
  RowResult next_row(Sink&& sink);

  // Reads up to count rows as next_row does, putting the bytes they take
  // (empty lines before them included) at the end of out for a parser of
  // those bytes to read the same rows from. rows is set to the rows read
  // whole; the result is that of the first row not read (row_read when all
  // were).
  RowResult take_rows(std::uint32_t count, TextBuffer& out, std::uint32_t& rows) {
    tap_ = &out;
    tap_start_ = next_;
    RowResult got = row_read;
    for (rows = 0; rows < count; ++rows) {
      // Where the row begins, in the file and in out.
      out.put(window_ + tap_start_, next_ - tap_start_);
      tap_start_ = next_;
      const std::int64_t row_at = position();
      const std::uint32_t row_line = line_;
      const std::size_t out_at = out.size();
      tap_limit_ = out_at + kRowBytesLimit;
      got = skip_row();
      if (!tap_full_) {
        if (got != row_read) break;
        continue;
      }
      // A row too large to be taken whole: it is read again and taken as
      // its values keep them (each at most kValueKeep bytes, quoted), so
      // that no value costs more memory than it can keep. Its lines are
      // no longer those of the file: the rows after it go to a block of
      // their own.
      tap_full_ = false;
      out.truncate(out_at);
      tap_ = nullptr;
      if (got == row_read && seek(row_at, row_line) == 0) got = take_kept_row(out);
      if (got == row_read) ++rows;
      tap_start_ = next_;
      break;
    }
    if (tap_ != nullptr) out.put(window_ + tap_start_, next_ - tap_start_);
    tap_ = nullptr;
    return got;
  }

 private:
  // Moves past the next row as next_row reads it (its lines counted the
  // same way), looking only at what can end it: line ends, and double
  // quotes that open a value.
  RowResult skip_row();
  // The offset in the window of the next c at or after next_ (filled_ when
  // there is none), found by one library search per window and kept in at.
  std::size_t next_of(char c, std::size_t& at) {
    if (at == kUnknown || at < next_) {
      const void* found = std::memchr(window_ + next_, c, filled_ - next_);
      at = found ? static_cast<std::size_t>(static_cast<const char*>(found) - window_) : filled_;
    }
    return at;
  }
  // The window's bytes change: what next_of kept is forgotten.
  void forget_found() { line_feed_at_ = return_at_ = quote_at_ = kUnknown; }

  // True when a byte is there to look at (reading the next window when the
  // current one is used up); false at the end of the file or on a read
  // error (failed_).
  bool more() { return next_ < filled_ || refill(); }
  bool refill() {
    if (failed_ || memory_) return false;
    if (tap_ != nullptr) {
      // Past the limit of one row the bytes are no longer taken.
      if (tap_->size() + (filled_ - tap_start_) > tap_limit_) tap_full_ = true;
      if (!tap_full_) tap_->put(window_ + tap_start_, filled_ - tap_start_);
      tap_start_ = 0;
    }
    window_start_ += static_cast<std::int64_t>(filled_);
    next_ = 0;
    filled_ = 0;
    forget_found();
    return fill_from(0);
  }
  // Moves the unread bytes to the start of the window and reads behind them.
  bool compact_and_fill() {
    if (memory_) return !failed_;
    const std::size_t rest = filled_ - next_;
    forget_found();
    std::memmove(window_, window_ + next_, rest);
    window_start_ += static_cast<std::int64_t>(next_);
    next_ = 0;
    filled_ = rest;
    fill_from(rest);
    return !failed_;
  }
  bool fill_from(std::size_t at) {
    std::size_t got = 0;
    if (files_ == nullptr || files_->read(handle_, window_ + at, kWindowSize - at, got) != fs_ok) {
      failed_ = true;
      return false;
    }
    filled_ = at + got;
    return got > 0;
  }
  void skip_empty_lines() {
    while (more()) {
      const char c = window_[next_];
      if (c == '\n') {
        ++next_;
        ++line_;
      } else if (c == '\r') {
        ++next_;
        ++line_;
        if (more() && window_[next_] == '\n') ++next_;
      } else {
        return;
      }
    }
  }
  // The row at the position, each value as it is kept, quoted, at the end
  // of out with a line end.
  RowResult take_kept_row(TextBuffer& out) {
    const RowResult got =
        next_row([&](std::uint32_t index, const char* value, std::size_t n, std::uint64_t) {
          if (index > 0) out.put_char(separator_);
          out.put_char('"');
          for (std::size_t i = 0; i < n; ++i) {
            if (value[i] == '"') out.put_char('"');
            out.put_char(value[i]);
          }
          out.put_char('"');
        });
    out.put("\r\n");
    return got;
  }

  void keep(const char* bytes, std::size_t n) {
    if (kept_ < kValueKeep) {
      const std::size_t take = std::min(n, kValueKeep - kept_);
      std::memcpy(keep_ + kept_, bytes, take);
      kept_ += take;
    }
    length_ += n;
  }

  FileSystem* files_ = nullptr;  // null: parsing bytes in memory
  FileHandle handle_;
  char* window_;  // kWindowSize bytes
  char* keep_;    // kValueKeep bytes
  char separator_ = ',';
  bool memory_ = false;  // parsing bytes in memory: nothing more to read
  bool failed_ = false;
  TextBuffer* tap_ = nullptr;  // take_rows: where the bytes taken go
  std::size_t tap_start_ = 0;  // the first byte of the window not yet put there
  std::size_t tap_limit_ = 0;  // the size of the tap that the row may not pass
  bool tap_full_ = false;      // the row passed it: its bytes are not taken
  static constexpr std::size_t kUnknown = ~std::size_t{0};
  std::size_t line_feed_at_ = kUnknown;  // kept by next_of
  std::size_t return_at_ = kUnknown;
  std::size_t quote_at_ = kUnknown;
  std::int64_t window_start_ = 0;
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
  std::uint32_t line_ = 1;
  std::uint32_t row_line_ = 1;
  std::size_t kept_ = 0;
  std::uint64_t length_ = 0;
};

template <typename Sink>
RowResult CsvParser::next_row(Sink&& sink) {
  skip_empty_lines();
  if (!more()) return failed_ ? row_read_error : row_end;
  row_line_ = line_;
  for (std::uint32_t index = 0;; ++index) {
    kept_ = 0;
    length_ = 0;
    if (window_[next_] == '"') {
      ++next_;
      for (;;) {
        if (!more()) return failed_ ? row_read_error : row_unterminated;
        const char* start = window_ + next_;
        const std::size_t available = filled_ - next_;
        const void* quote = std::memchr(start, '"', available);
        const std::size_t run =
            quote ? static_cast<std::size_t>(static_cast<const char*>(quote) - start) : available;
        line_ += static_cast<std::uint32_t>(std::count(start, start + run, '\n'));
        keep(start, run);
        next_ += run;
        if (quote == nullptr) continue;
        ++next_;
        if (more() && window_[next_] == '"') {
          keep("\"", 1);
          ++next_;
          continue;
        }
        if (failed_) return row_read_error;
        break;
      }
    }
    // An unquoted value, or what follows the closing quote of a quoted one
    // (kept as it stands), up to the separator or the line end. A value that
    // lies whole in the window is given from there.
    const char* text = keep_;
    std::size_t kept = 0;
    for (;;) {
      if (!more()) {
        if (failed_) return row_read_error;
        sink(index, keep_, kept_, length_);
        return row_read;
      }
      const char* start = window_ + next_;
      const std::size_t available = filled_ - next_;
      const std::size_t run = plain_run(start, available, separator_);
      next_ += run;
      if (run == available) {
        keep(start, run);
        continue;
      }
      if (length_ == 0) {
        text = start;
        kept = std::min(run, kValueKeep);
        length_ = run;
      } else {
        keep(start, run);
        kept = kept_;
      }
      const char c = window_[next_++];
      if (c == separator_) break;
      // The sink sees the window before it moves on.
      sink(index, text, kept, length_);
      ++line_;
      if (c == '\r' && more() && window_[next_] == '\n') ++next_;
      if (failed_) return row_read_error;
      return row_read;
    }
    sink(index, text, kept, length_);
    if (!more()) {
      // A separator at the very end: one more, empty value.
      if (failed_) return row_read_error;
      sink(index + 1, keep_, 0, 0);
      return row_read;
    }
  }
}

RowResult CsvParser::skip_row() {
  skip_empty_lines();
  if (!more()) return failed_ ? row_read_error : row_end;
  row_line_ = line_;
  bool value_start = true;  // the next byte begins a value
  for (;;) {
    if (!more()) return failed_ ? row_read_error : row_read;
    // Up to the next double quote or line end; separators only matter for
    // the quote after them.
    const std::size_t end = std::min(
        {next_of('\n', line_feed_at_), next_of('\r', return_at_), next_of('"', quote_at_)});
    if (end > next_) {
      value_start = window_[end - 1] == separator_;
      next_ = end;
      if (end == filled_) continue;
    }
    const char c = window_[next_++];
    if (c == '"') {
      if (!value_start) continue;  // a quote inside a value is a character
      for (;;) {
        if (!more()) return failed_ ? row_read_error : row_unterminated;
        const char* text = window_ + next_;
        const std::size_t rest = filled_ - next_;
        const void* quote = std::memchr(text, '"', rest);
        const std::size_t inside =
            quote ? static_cast<std::size_t>(static_cast<const char*>(quote) - text) : rest;
        line_ += static_cast<std::uint32_t>(std::count(text, text + inside, '\n'));
        next_ += inside;
        if (quote == nullptr) continue;
        ++next_;
        if (more() && window_[next_] == '"') {
          ++next_;
          continue;
        }
        if (failed_) return row_read_error;
        break;
      }
      value_start = false;
      continue;
    }
    ++line_;
    if (c == '\r' && more() && window_[next_] == '\n') ++next_;
    return failed_ ? row_read_error : row_read;
  }
}

// ---- Values of the import -------------------------------------------------

// What a value's text is as a number.
enum class NumberKind { none, integer, real };

// Decimal numbers only: a sign, digits with at most one point, and an
// exponent; no blanks inside, no other forms. An integer is one without
// point and exponent that fits 32 signed bits; a number that does not fit a
// double (or is too small for one) is not one. With want_real false, real is
// not set for a number that is surely in range, which spares the conversion
// in the first pass.
NumberKind number_kind(const char* text, std::size_t n, std::int32_t& integer, double& real,
                       bool want_real = true) {
  std::size_t k = 0;
  bool negative = false;
  if (k < n && (text[k] == '+' || text[k] == '-')) negative = text[k++] == '-';
  const std::size_t digits_start = k;
  std::int64_t value = 0;
  while (k < n && text[k] >= '0' && text[k] <= '9') {
    if (value <= 2147483648LL) value = value * 10 + (text[k] - '0');
    ++k;
  }
  std::size_t digits = k - digits_start;
  bool plain = true;
  if (k < n && text[k] == '.') {
    plain = false;
    ++k;
    const std::size_t fraction_start = k;
    while (k < n && text[k] >= '0' && text[k] <= '9') ++k;
    digits += k - fraction_start;
  }
  if (digits == 0) return NumberKind::none;
  int exponent = 0;
  if (k < n && (text[k] == 'e' || text[k] == 'E')) {
    plain = false;
    ++k;
    bool below = false;
    if (k < n && (text[k] == '+' || text[k] == '-')) below = text[k++] == '-';
    const std::size_t exponent_start = k;
    while (k < n && text[k] >= '0' && text[k] <= '9') {
      if (exponent < 100000) exponent = exponent * 10 + (text[k] - '0');
      ++k;
    }
    if (k == exponent_start) return NumberKind::none;
    if (below) exponent = -exponent;
  }
  if (k != n) return NumberKind::none;
  if (plain) {
    if (negative) value = -value;
    if (value >= -2147483648LL && value <= 2147483647LL) {
      integer = static_cast<std::int32_t>(value);
      real = static_cast<double>(value);
      if (negative && value == 0) real = -0.0;
      return NumberKind::integer;
    }
  }
  // Well inside the range of a double whatever its digits.
  if (!want_real && digits <= 50 && exponent >= -250 && exponent <= 250) return NumberKind::real;
  // from_chars takes no plus sign.
  const char* from = text[0] == '+' ? text + 1 : text;
  const auto result = std::from_chars(from, text + n, real);
  if (result.ec != std::errc() || result.ptr != text + n) return NumberKind::none;
  return NumberKind::real;
}

// The part of a value between the blanks around it.
void trim_blanks(const char*& text, std::size_t& n) {
  while (n > 0 && *text == ' ') {
    ++text;
    --n;
  }
  while (n > 0 && text[n - 1] == ' ') --n;
}

}  // namespace

// A field label from a header value: letters upper-cased, digits and "_"
// kept, every other character (a non-ASCII one counted once) made "_"; a
// leading digit gets a "_" before it; at most 16 characters.
std::string label_from(const char* text, std::size_t n) {
  std::string label;
  std::size_t k = 0;
  while (k < n && label.size() <= kLabelWidth) {
    const auto c = static_cast<unsigned char>(text[k++]);
    if (c >= 'a' && c <= 'z') {
      label += static_cast<char>(c - 'a' + 'A');
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
      label += static_cast<char>(c);
    } else {
      label += '_';
      // The rest of a character of several bytes.
      if (c >= 0xC0)
        for (int more = 0; more < 3 && k < n && (text[k] & 0xC0) == 0x80; ++more) ++k;
    }
  }
  if (!label.empty() && label[0] >= '0' && label[0] <= '9') label.insert(label.begin(), '_');
  if (label.size() > kLabelWidth) label.resize(kLabelWidth);
  return label;
}

namespace {

// The working state of one column in a pool block: what its values were
// found to be, then its place in the record, and its label.
constexpr std::uint32_t kColumnSize = 24;
constexpr std::size_t kColFlags = 0;
constexpr std::size_t kColType = 1;
constexpr std::size_t kColLength = 2;
constexpr std::size_t kColOffset = 4;
constexpr std::size_t kColLabel = 6;  // 16 bytes, blank-padded
constexpr std::size_t kColForm = 22;  // a FieldForm: the column holds dates or times

constexpr std::uint8_t kSeenValue = 0x01;   // a value that is not empty
constexpr std::uint8_t kNotInteger = 0x02;  // a value that is no 32-bit integer
constexpr std::uint8_t kNotNumber = 0x04;   // a value that is no number

// The steps of a CSV import in the import frame: the code page, the header
// row for the fields, the first pass over the rows, the layout and the
// second pass. The frame's reading block holds the parser's window and its
// kept value.
class CsvImport final : public ImportSteps {
 public:
  explicit CsvImport(ImportFrame& frame) : frame_(frame), progress_(frame.progress()) {}
  // Where the import found the file illegal (see csv_error_line).
  std::uint32_t error_line() const { return error_line_; }

  int prepare() override {
    return CodePage::open(frame_.settings().csv.codepage, page_) == 0 ? import_ok
                                                                      : import_read_error;
  }
  int define_fields(ImportFrame& frame) override;
  int analyse(ImportFrame&) override { return analyse(*in_); }
  int lay_out(ImportFrame&) override { return layout(); }
  int convert(ImportFrame&) override {
    if (in_->seek(data_position_, data_line_) != 0) return import_read_error;
    return convert(*in_);
  }

  // For the passes in blocks; each reads only what was set up before.
  // Adds what a value shows to its column's findings (first pass).
  void analyse_value(const char* value, std::size_t n, struct ValuesSeen& col) const;
  // Stores the value of column index in the record data (second pass).
  void convert_value(std::uint32_t index, const char* value, std::size_t n, std::uint8_t* data,
                     Progress& cuts) const;
  void start_record(std::uint8_t* record, std::uint32_t record_length) const;
  int bad_format(std::uint32_t line, const char* limit = "") {
    error_line_ = line;
    error_limit_ = limit;
    return import_bad_format;
  }
  const char* error_limit() const { return error_limit_; }

 private:
  std::uint8_t* column(std::uint32_t i) { return frame_.columns() + i * kColumnSize; }
  const std::uint8_t* column(std::uint32_t i) const { return frame_.columns() + i * kColumnSize; }
  int header(CsvParser& in);
  int analyse(CsvParser& in);
  int layout();
  int convert(CsvParser& in);

  ImportFrame& frame_;
  Progress& progress_;
  std::optional<CsvParser> in_;
  std::int64_t data_position_ = 0;  // where the rows after the header begin
  std::uint32_t data_line_ = 1;
  CodePage page_;
  char separator_ = ',';
  std::vector<std::string> labels_;  // as the cuts name the columns
  std::uint32_t field_count_ = 0;
  std::uint32_t row_count_ = 0;
  std::uint32_t error_line_ = 0;
  const char* error_limit_ = "";  // the limit the file passed, for import_bad_format
};

int CsvImport::header(CsvParser& in) {
  DataFile& file = frame_.file();
  std::vector<std::string> labels;
  bool too_wide = false;
  const RowResult got =
      in.next_row([&](std::uint32_t index, const char* text, std::size_t n, std::uint64_t) {
        // Every column takes at least one byte of a record.
        if (index >= kMaxDataLength) {
          too_wide = true;
          return;
        }
        labels.push_back(label_from(text, n));
      });
  if (got == row_read_error) return import_read_error;
  if (got == row_unterminated) return bad_format(in.row_line());
  if (too_wide) return bad_format(in.row_line(), kTooManyColumns);
  if (got == row_end) return import_bad_format;

  field_count_ = static_cast<std::uint32_t>(labels.size());
  file.header.field_count = static_cast<std::uint16_t>(field_count_);
  if (!frame_.take_columns(field_count_, kColumnSize)) return import_no_memory;
  UniqueNames names(kLabelWidth);
  for (std::uint32_t i = 0; i < field_count_; ++i) {
    std::string label = labels[i].empty() ? "LABEL" + std::to_string(i + 1) : labels[i];
    bool changed = false;
    label = names.take(label, changed);
    if (changed) progress_.cut(CutKind::names_made_unique, label);
    set_label(reinterpret_cast<char*>(column(i) + kColLabel), kLabelWidth, label);
    FieldDesc desc;
    if (const int rc = frame_.add_field(label, desc); rc != import_ok) return rc;
  }
  return import_ok;
}

// What some rows of the first pass found in one column: the flags of its
// values and its longest text (at most 255 characters).
struct ValuesSeen {
  std::uint8_t flags = 0;
  std::uint16_t length = 0;
};

void CsvImport::analyse_value(const char* value, std::size_t n, ValuesSeen& col) const {
  // A value gives at most one character per byte: only a value of more
  // bytes than the column is long can make it longer.
  if (n > col.length && col.length < kTextMax) {
    std::size_t replaced = 0;
    char none[1];
    const std::size_t characters = page_.from_utf8(value, n, none, 0, replaced);
    const std::uint16_t length =
        static_cast<std::uint16_t>(characters < kTextMax ? characters : kTextMax);
    if (length > col.length) col.length = length;
  }
  if ((col.flags & kNotNumber) != 0) return;  // a text column already
  const char* number = value;
  std::size_t k = n;
  trim_blanks(number, k);
  if (k == 0) return;
  col.flags |= kSeenValue;
  std::int32_t integer = 0;
  double real = 0;
  switch (number_kind(number, k, integer, real, false)) {
    case NumberKind::integer:
      break;
    case NumberKind::real:
      col.flags |= kNotInteger;
      break;
    case NumberKind::none:
      col.flags |= kNotInteger | kNotNumber;
      break;
  }
}

// The first pass in blocks of rows: the rows found here, each block's values
// looked at side by side, what they show taken into the columns in row
// order.
class CsvAnalysis final : public BlockSteps {
 public:
  CsvAnalysis(const CsvImport& import, CsvParser& in, std::uint32_t columns, char separator,
              unsigned threads)
      : import_(import),
        in_(in),
        columns_(columns),
        separator_(separator),
        blocks_(block_pipeline_slots(threads)),
        seen_(columns) {}

  // The result, and the line it names for import_bad_format (0: none).
  int result() const { return result_; }
  std::uint32_t error_line() const { return error_line_; }
  std::uint32_t rows() const { return rows_; }
  const std::vector<ValuesSeen>& seen() const { return seen_; }

  bool fill(unsigned slot) override {
    if (stopped_) return false;
    Block& b = blocks_[slot];
    b.input.clear();
    b.first_line = in_.line();
    b.end = import_ok;
    b.end_line = 0;
    const RowResult got = in_.take_rows(kRowsPerBlock, b.input, b.rows);
    if (got != row_read) {
      stopped_ = true;
      if (got == row_read_error) b.end = import_read_error;
      if (got == row_unterminated) {
        b.end = import_bad_format;
        b.end_line = in_.row_line();
      }
    }
    return b.rows != 0 || b.end != import_ok;
  }

  void work(unsigned slot) override {
    Block& b = blocks_[slot];
    b.seen.assign(columns_, ValuesSeen{});
    b.too_many_line = 0;
    b.nul = false;
    b.keep.resize(kValueKeep);
    CsvParser rows(b.input.data(), b.input.size(), b.keep.data(), separator_, b.first_line);
    bool too_many = false;
    bool nul = false;
    const auto sink = [&](std::uint32_t index, const char* value, std::size_t n, std::uint64_t) {
      if (index >= columns_) {
        too_many = true;
        return;
      }
      // A NUL byte is no text of a CSV file: it would come back a blank.
      if (std::memchr(value, '\0', n) != nullptr) nul = true;
      import_.analyse_value(value, n, b.seen[index]);
    };
    for (std::uint32_t row = 0; row < b.rows; ++row) {
      rows.next_row(sink);
      if (too_many || nul) {
        b.too_many_line = rows.row_line();
        b.nul = nul;
        b.rows = row;
        return;
      }
    }
  }

  bool drain(unsigned slot) override {
    Block& b = blocks_[slot];
    for (std::uint32_t i = 0; i < columns_; ++i) {
      seen_[i].flags |= b.seen[i].flags;
      if (b.seen[i].length > seen_[i].length) seen_[i].length = b.seen[i].length;
    }
    if (b.rows > 0xFFFFFFFFu - rows_) {
      too_many_rows_ = true;
      return finish(import_bad_format, 0);
    }
    rows_ += b.rows;
    if (b.too_many_line != 0) {
      (b.nul ? nul_ : too_many_) = true;
      return finish(import_bad_format, b.too_many_line);
    }
    if (b.end != import_ok) return finish(b.end, b.end_line);
    return true;
  }

 private:
  static constexpr std::uint32_t kRowsPerBlock = 1024;
  struct Block {
    TextBuffer input;
    std::uint32_t first_line = 1;
    std::uint32_t rows = 0;
    int end = import_ok;  // what ended the rows after these
    std::uint32_t end_line = 0;
    std::vector<ValuesSeen> seen;
    std::uint32_t too_many_line = 0;  // a row with more values than the header (or a NUL)
    bool nul = false;                 // that row holds a NUL byte
    std::vector<char> keep;
  };

  bool finish(int result, std::uint32_t line) {
    result_ = result;
    error_line_ = line;
    return false;
  }

  const CsvImport& import_;
  CsvParser& in_;
  const std::uint32_t columns_;
  const char separator_;
  std::vector<Block> blocks_;
  std::vector<ValuesSeen> seen_;
  bool stopped_ = false;
  int result_ = import_ok;
  std::uint32_t error_line_ = 0;
  std::uint32_t rows_ = 0;
  bool too_many_ = false;       // the error line holds more values than the header
  bool too_many_rows_ = false;  // more rows than a data file can count
  bool nul_ = false;            // the error line holds a NUL byte
 public:
  // What limit the file passed, for import_bad_format ("" for none).
  const char* limit() const {
    return too_many_ ? kTooManyValues : too_many_rows_ ? kTooManyRows : nul_ ? kNulByte : "";
  }
};

// The first pass: every row, checked for its number of values; a column is
// LONG when each of its values that is not empty is a 32-bit integer, REAL
// when each is a number, else STRING as long as its longest value.
int CsvImport::analyse(CsvParser& in) {
  progress_.status("Analyzing CSV file");
  const unsigned threads = frame_.threads();
  CsvAnalysis analysis(*this, in, field_count_, separator_, threads);
  run_block_pipeline(threads, analysis);
  row_count_ = analysis.rows();
  for (std::uint32_t i = 0; i < field_count_; ++i) {
    std::uint8_t* col = column(i);
    col[kColFlags] = analysis.seen()[i].flags;
    store_le16(col + kColLength, analysis.seen()[i].length);
  }
  if (analysis.result() == import_bad_format)
    return bad_format(analysis.error_line(), analysis.limit());
  return analysis.result();
}

int CsvImport::layout() {
  progress_.clear();
  frame_.file().header.record_count = 0;
  const int laid = frame_.lay_out_fields(
      field_count_,
      [&](std::uint32_t i, std::uint32_t at, std::uint8_t& type, std::uint16_t& length) {
        std::uint8_t* col = column(i);
        const std::uint8_t flags = col[kColFlags];
        length = load_le16(col + kColLength);
        // A column without any value is a text of one character, so that its
        // empty values come back as empty values.
        col[kColForm] = static_cast<std::uint8_t>(
            field_form(frame_.settings().forms,
                       label_text(reinterpret_cast<const char*>(col + kColLabel), kLabelWidth)));
        if (col[kColForm] != static_cast<std::uint8_t>(FieldForm::plain)) {
          // Dates and times are LONG values whatever their texts look like.
          col[kColType] = type_long;
          length = 4;
        } else if ((flags & kSeenValue) == 0 || (flags & kNotNumber) != 0) {
          col[kColType] = type_string;
          if (length == 0) length = 1;
        } else if ((flags & kNotInteger) != 0) {
          col[kColType] = type_real;
          length = 8;
        } else {
          col[kColType] = type_long;
          length = 4;
        }
        type = col[kColType];
        store_le16(col + kColLength, length);
        store_le16(col + kColOffset, static_cast<std::uint16_t>(at));
      });
  if (laid == import_bad_format) return bad_format(0, kRecordTooLong);
  if (const int rc = frame_.write_fields(); rc != import_ok) return rc;
  return frame_.take_record();
}

void CsvImport::convert_value(std::uint32_t index, const char* value, std::size_t n,
                              std::uint8_t* data, Progress& cuts) const {
  if (index >= field_count_) return;  // the file changed since it was analysed
  const std::uint8_t* col = column(index);
  std::uint8_t* target = data + load_le16(col + kColOffset);
  const int type = col[kColType];
  if (type == type_string) {
    const std::uint16_t width = load_le16(col + kColLength);
    char* bytes = reinterpret_cast<char*>(target);
    std::size_t replaced = 0;
    const std::size_t characters = page_.from_utf8(value, n, bytes, width, replaced);
    const std::size_t stored = characters < width ? characters : width;
    if (std::memchr(bytes, '\0', stored) != nullptr) std::replace(bytes, bytes + stored, '\0', ' ');
    std::memset(bytes + stored, ' ', width - stored);
    if (characters > width) cuts.cut(CutKind::text_cut, labels_[index]);
    for (std::size_t k = 0; k < replaced; ++k)
      cuts.cut(CutKind::character_replaced, labels_[index]);
    return;
  }
  if (const auto form = static_cast<FieldForm>(col[kColForm]); form != FieldForm::plain) {
    std::int32_t stamp = 0;
    if (!form_value(form, value, n, stamp)) cuts.cut(CutKind::invalid_date_time, labels_[index]);
    store_le32(target, static_cast<std::uint32_t>(stamp));
    return;
  }
  const char* number = value;
  std::size_t k = n;
  trim_blanks(number, k);
  std::int32_t integer = 0;
  double real = 0;
  if (k > 0 && number_kind(number, k, integer, real) == NumberKind::none) real = 0;
  if (type == type_long) {
    store_le32(target, static_cast<std::uint32_t>(integer));
  } else {
    store_f64_le(target, real);
    if (integer_rounded(number, k, real)) cuts.cut(CutKind::number_rounded, labels_[index]);
  }
}

// The second pass in blocks of rows: the rows found here, their records
// built side by side, appended in order.
class CsvRowsIn final : public RowSource, public RowConverter {
 public:
  CsvRowsIn(CsvImport& import, CsvParser& in, std::uint32_t rows, char separator)
      : import_(import), in_(in), left_(rows), separator_(separator) {}

  void gather(ImportBlock& block, std::uint32_t rows) override {
    const std::uint32_t want = rows < left_ ? rows : left_;
    block.tag = in_.line();
    std::uint32_t got = 0;
    const RowResult result = in_.take_rows(want, block.input, got);
    block.rows = got;
    left_ -= got;
    if (result != row_read) {
      // The file changed since it was analysed: the import ends on the row.
      block.stop = true;
      block.stop_shows_row = true;
      block.stop_result =
          result == row_read_error ? import_read_error : import_.bad_format(in_.row_line());
    } else if (left_ == 0) {
      block.stop = true;
    }
  }

  std::size_t scratch_size() const override { return kValueKeep; }

  void convert(ImportBlock& block, std::uint32_t record_length) const override {
    CsvParser rows(block.input.data(), block.input.size(), block.scratch.data(), separator_,
                   static_cast<std::uint32_t>(block.tag));
    for (std::uint32_t i = 0; i < block.rows; ++i) {
      block.cuts.at_record(i);
      std::uint8_t* record = block.records.data() + std::size_t{i} * record_length;
      import_.start_record(record, record_length);
      std::uint8_t* data = record + kRecordPrefixSize;
      rows.next_row([&](std::uint32_t index, const char* value, std::size_t n, std::uint64_t) {
        import_.convert_value(index, value, n, data, block.cuts);
      });
      block.converted = i + 1;
    }
  }

 private:
  CsvImport& import_;
  CsvParser& in_;
  std::uint32_t left_;
  const char separator_;
};

// A record before its row: cleared, live, its texts blank (values left out
// at the end of a row are empty: texts of blanks, numbers of 0).
void CsvImport::start_record(std::uint8_t* record, std::uint32_t record_length) const {
  std::memset(record, 0, record_length);
  record[0] = 1;
  std::uint8_t* data = record + kRecordPrefixSize;
  for (std::uint32_t i = 0; i < field_count_; ++i) {
    const std::uint8_t* col = column(i);
    if (col[kColType] == type_string)
      std::memset(data + load_le16(col + kColOffset), ' ', load_le16(col + kColLength));
  }
}

int CsvImport::convert(CsvParser& in) {
  CsvRowsIn rows(*this, in, row_count_, separator_);
  progress_.total(row_count_);
  return frame_.convert_rows(rows, rows);
}

int CsvImport::define_fields(ImportFrame& frame) {
  if (!frame.take_reading(kWindowSize + kValueKeep)) return import_no_memory;
  char* window = reinterpret_cast<char*>(frame.reading());
  CsvParser& in = in_.emplace(frame.files(), frame.input(), window, window + kWindowSize);
  if (in.seek(0, 1) != 0 || !in.skip_byte_order_mark()) return import_read_error;
  if (in.at_utf16_mark()) return bad_format(0, kUtf16);
  char separator = frame.settings().csv.separator;
  if (separator == 0 && in.find_separator(separator) != 0) return import_read_error;
  in.set_separator(separator);
  separator_ = separator;
  if (const int rc = header(in); rc != import_ok) return rc;
  labels_.clear();
  for (std::uint32_t i = 0; i < field_count_; ++i)
    labels_.push_back(
        label_text(reinterpret_cast<const char*>(column(i) + kColLabel), kLabelWidth));
  data_position_ = in.position();
  data_line_ = in.line();
  return import_ok;
}

}  // namespace

ConvertResult read_csv_file(ConversionContext& ctx) {
  ImportFrame frame(ctx);
  CsvImport import(frame);
  const ConvertResult result = frame.run(ImportOpening::input_first, import);
  if (result == ConvertResult::bad_format) {
    ctx.failure.line = import.error_line();
    ctx.failure.limit = import.error_limit();
  }
  return result;
}

}  // namespace tolx
